import { forwardRef, type ButtonHTMLAttributes, type MouseEvent, type ReactNode } from "react";
import { Icon } from "./Icon";
import { ICON_ANIMATION } from "./iconPaths";
import { Tooltip } from "./Tooltip";
import { cx, stateClass, stopDisabled, type ForcedState } from "./classes";
import { ariaShortcut } from "./shortcuts";

export type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "disabled"> & {
  icon?: string;
  disabled?: boolean;
  loading?: boolean;
  state?: ForcedState;
  children?: ReactNode;
};

function iconClasses(icon: string | undefined, className: string | undefined): string | undefined {
  if (!icon) return undefined;
  const group = ICON_ANIMATION[icon];
  const named = className?.split(/\s+/).some((c) => c.startsWith("a-"));
  return cx("has-ic", group && !named && group);
}

const make = (base: string) =>
  forwardRef<HTMLButtonElement, ButtonProps>(function KitButton(
    { icon, disabled, loading, state, className, children, onClick, type = "button", ...rest },
    ref,
  ) {
    const inert = disabled || loading;
    return (
      <button
        ref={ref}
        type={type}
        {...rest}
        className={cx(base, iconClasses(icon, className), stateClass(state), loading && "is-loading", className)}
        aria-disabled={inert ? "true" : undefined}
        aria-busy={loading ? true : undefined}
        onClick={(e: MouseEvent<HTMLButtonElement>) => {
          if (inert) return stopDisabled(e);
          onClick?.(e);
        }}
      >
        {icon ? <Icon name={icon} /> : null}
        {children !== undefined && children !== null ? <span className="label">{children}</span> : null}
      </button>
    );
  });

export const KeyButton = make("key");
export const Button = make("btn");
export const QuietButton = make("quiet");

type IconButtonProps = Omit<ButtonProps, "children"> & { icon: string; label: string; shortcut?: string; small?: boolean };

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { icon, label, shortcut, small, className, ...rest },
  ref,
) {
  const Plain = IconButtonBase;
  return (
    <Tooltip label={label} shortcut={shortcut}>
      <Plain
        ref={ref}
        icon={icon}
        aria-label={label}
        aria-keyshortcuts={shortcut ? ariaShortcut(shortcut) : undefined}
        className={cx(small && "small", className)}
        {...rest}
      />
    </Tooltip>
  );
});

const IconButtonBase = make("ibtn");

export function CountBadge({ n, className }: { n: number; className?: string }) {
  return <span className={cx("count-badge", className)}>{n}</span>;
}
