import { forwardRef, useRef, useState, type InputHTMLAttributes, type TextareaHTMLAttributes } from "react";
import { Icon } from "./Icon";
import { IconButton } from "./buttons";
import { KeyCaps } from "./shortcuts";
import { cx, stateClass, type ForcedState } from "./classes";

type FieldLook = { state?: ForcedState; error?: boolean; loading?: boolean; disabled?: boolean; icon?: string; fieldClassName?: string };

export const TextField = forwardRef<HTMLInputElement, FieldLook & InputHTMLAttributes<HTMLInputElement>>(function TextField(
  { state, error, loading, disabled, icon, fieldClassName, ...input },
  ref,
) {
  return (
    <label className={cx("field", stateClass(state), error && "is-error", loading && "is-loading", disabled && "is-disabled", fieldClassName)}>
      {icon ? <Icon name={icon} size={16} /> : null}
      <input ref={ref} {...input} disabled={disabled} aria-invalid={error ? true : undefined} aria-busy={loading ? true : undefined} />
    </label>
  );
});

export const TextArea = forwardRef<HTMLTextAreaElement, FieldLook & TextareaHTMLAttributes<HTMLTextAreaElement>>(function TextArea(
  { state, error, loading, disabled, icon, fieldClassName, ...area },
  ref,
) {
  return (
    <label className={cx("field area", stateClass(state), error && "is-error", loading && "is-loading", disabled && "is-disabled", fieldClassName)}>
      {icon ? <Icon name={icon} size={16} /> : null}
      <textarea ref={ref} {...area} disabled={disabled} aria-invalid={error ? true : undefined} />
    </label>
  );
});

export function SearchField({
  state,
  loading,
  disabled,
  shortcut,
  clearLabel,
  onClear,
  value,
  defaultValue,
  onChange,
  className,
  ...input
}: Omit<FieldLook, "icon" | "error"> &
  Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value" | "defaultValue"> & {
    shortcut?: string;
    clearLabel: string;
    onClear?: () => void;
    value?: string;
    defaultValue?: string;
    onChange?: (text: string) => void;
  }) {
  const ref = useRef<HTMLInputElement>(null);
  const [own, setOwn] = useState(defaultValue ?? "");
  const text = value ?? own;
  return (
    <label className={cx("field search", text !== "" && "has-text", stateClass(state), loading && "is-loading", disabled && "is-disabled", className)}>
      <Icon name="search" size={16} />
      <input
        ref={ref}
        type="search"
        {...input}
        disabled={disabled}
        value={value}
        defaultValue={value === undefined ? defaultValue : undefined}
        onChange={(e) => {
          if (value === undefined) setOwn(e.target.value);
          onChange?.(e.target.value);
        }}
      />
      {shortcut && !disabled ? <KeyCaps combo={shortcut} /> : null}
      {text !== "" ? (
        <IconButton
          icon="x"
          small
          label={clearLabel}
          className="field-clear"
          onClick={() => {
            if (value === undefined && ref.current) {
              ref.current.value = "";
              setOwn("");
            }
            onClear?.();
            ref.current?.focus();
          }}
        />
      ) : null}
    </label>
  );
}

export function FieldError({ text, id }: { text: string; id?: string }) {
  return (
    <p className="field-error" role="alert" id={id}>
      <Icon name="alert" size={16} />
      {text}
    </p>
  );
}

export function FieldHint({ text, id }: { text: string; id?: string }) {
  return (
    <p className="field-hint" id={id}>
      {text}
    </p>
  );
}
