import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { cx, stateClass, stopDisabled, type ForcedState } from "./classes";
import { Icon } from "./Icon";
import { Tooltip } from "./Tooltip";

type Common = { id?: string; state?: ForcedState; error?: boolean; disabled?: boolean; label?: ReactNode; className?: string; "aria-label"?: string };

function commonProps(p: Common, role: string) {
  return {
    type: "button" as const,
    id: p.id,
    role,
    "aria-invalid": p.error ? true : undefined,
    "aria-disabled": p.disabled ? ("true" as const) : undefined,
    "aria-label": p["aria-label"],
  };
}

export function Checkbox(p: Common & { checked: boolean | "mixed"; onChange?: (value: boolean) => void }) {
  return (
    <button
      {...commonProps(p, "checkbox")}
      aria-checked={p.checked}
      className={cx("check", p.checked === true && "is-on", p.checked === "mixed" && "is-mixed", p.error && "is-error", stateClass(p.state), p.className)}
      onClick={(e) => (p.disabled ? stopDisabled(e) : p.onChange?.(p.checked !== true))}
    >
      <span className="box">{p.checked === "mixed" ? <Icon name="minus" /> : <Icon name="check" />}</span>
      {p.label ? <span className="label">{p.label}</span> : null}
    </button>
  );
}

export function Radio(p: Common & { checked: boolean; onSelect?: () => void }) {
  return (
    <button
      {...commonProps(p, "radio")}
      aria-checked={p.checked}
      tabIndex={p.checked ? 0 : -1}
      className={cx("radio", p.checked && "is-on", p.error && "is-error", stateClass(p.state), p.className)}
      onClick={(e) => (p.disabled ? stopDisabled(e) : p.onSelect?.())}
    >
      <span className="dot" />
      {p.label ? <span className="label">{p.label}</span> : null}
    </button>
  );
}

export function Switch(p: Common & { checked: boolean; busy?: boolean; describedBy?: string; onChange?: (value: boolean) => void }) {
  return (
    <button
      {...commonProps(p, "switch")}
      aria-checked={p.checked}
      aria-busy={p.busy ? true : undefined}
      aria-describedby={p.describedBy}
      className={cx("switch", p.checked && "is-on", p.busy && "is-loading", p.error && "is-error", stateClass(p.state), p.className)}
      onClick={(e) => {
        if (p.disabled) return stopDisabled(e);
        if (p.busy) return;
        p.onChange?.(!p.checked);
      }}
    >
      <span className="track">
        <span className="knob" />
      </span>
      {p.label ? <span className="label">{p.label}</span> : null}
    </button>
  );
}

export type Segment<T extends string> = { value: T; label: ReactNode; ariaLabel?: string; state?: ForcedState; tooltip?: string; icon?: string };

export function Segmented<T extends string>({
  segments,
  value,
  onChange,
  label,
  describedBy,
  disabled,
  className,
}: {
  segments: Segment<T>[];
  value: T | null;
  onChange: (value: T) => void;
  label: string;
  describedBy?: string;
  disabled?: boolean;
  className?: string;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const index = segments.findIndex((s) => s.value === value);
  const choose = (i: number) => {
    onChange(segments[i].value);
    refs.current[i]?.focus();
  };
  const onKey = (e: KeyboardEvent) => {
    if (disabled) return;
    const n = segments.length;
    let next: number | undefined;
    if (e.key === "ArrowRight" || e.key === "ArrowDown") next = index < 0 ? 0 : (index + 1) % n;
    if (e.key === "ArrowLeft" || e.key === "ArrowUp") next = index < 0 ? n - 1 : (index - 1 + n) % n;
    if (next === undefined) return;
    e.preventDefault();
    choose(next);
  };
  return (
    <div
      role="radiogroup"
      aria-label={label}
      aria-describedby={describedBy}
      aria-disabled={disabled ? "true" : undefined}
      className={cx("seg", index < 0 && "is-inactive", className)}
      style={{ "--n": segments.length, "--i": Math.max(0, index) } as React.CSSProperties}
      onKeyDown={onKey}
    >
      <span className="seg-thumb" aria-hidden="true" />
      {segments.map((s, i) => {
        const button = (
          <button
            key={s.value}
            ref={(el) => {
              refs.current[i] = el;
            }}
            type="button"
            role="radio"
            aria-checked={i === index}
            aria-label={s.ariaLabel}
            tabIndex={i === (index < 0 ? 0 : index) ? 0 : -1}
            className={cx("seg-item", i === index && "is-on", stateClass(s.state))}
            onClick={(e) => (disabled ? stopDisabled(e) : onChange(s.value))}
          >
            {s.icon ? <Icon name={s.icon} /> : null}
            {s.label}
          </button>
        );
        return s.tooltip ? (
          <Tooltip key={s.value} label={s.tooltip}>
            {button}
          </Tooltip>
        ) : (
          button
        );
      })}
    </div>
  );
}

/** Arrow, Home and End keys for radio groups built by views. */
export function radioGroupKeys<T>(options: readonly T[], current: T | null | undefined, choose: (value: T) => void) {
  return (e: KeyboardEvent<HTMLElement>) => {
    const group = e.currentTarget;
    const from = (e.target as HTMLElement).closest('[role="radiogroup"]');
    if (from && from !== group) return;
    const n = options.length;
    if (n === 0) return;
    const i = current === null || current === undefined ? -1 : options.indexOf(current);
    let next: number | undefined;
    if (e.key === "ArrowRight" || e.key === "ArrowDown") next = i < 0 ? 0 : (i + 1) % n;
    else if (e.key === "ArrowLeft" || e.key === "ArrowUp") next = i < 0 ? n - 1 : (i - 1 + n) % n;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = n - 1;
    if (next === undefined) return;
    e.preventDefault();
    choose(options[next]);
    requestAnimationFrame(() => group.querySelector<HTMLElement>('[role="radio"][aria-checked="true"]')?.focus());
  };
}
