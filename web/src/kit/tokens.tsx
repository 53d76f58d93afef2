import type { ReactNode } from "react";
import { Icon } from "./Icon";
import { cx } from "./classes";

export function FilterChip({ name, value, removeLabel, onRemove }: { name: string; value: ReactNode; removeLabel: string; onRemove: () => void }) {
  return (
    <span className="chip is-on">
      <span className="chip-name">{name}:</span> <span className="chip-value">{value}</span>
      <button type="button" className="chip-remove" aria-label={removeLabel} onClick={onRemove}>
        <Icon name="x" size={12} />
      </button>
    </span>
  );
}

export function Tag({ text, removeLabel, onRemove, error }: { text: string; removeLabel?: string; onRemove?: () => void; error?: boolean }) {
  return (
    <span className={cx("tag", error && "is-error")}>
      {error ? <Icon name="alert" size={12} /> : null}
      <span className="tag-text" dir="auto">
        {text}
      </span>
      {removeLabel ? (
        <button type="button" className="tag-remove" aria-label={removeLabel} onClick={onRemove}>
          <Icon name="x" size={12} />
        </button>
      ) : null}
    </span>
  );
}

export function Badge({ tone = "neutral", icon, text }: { tone?: "neutral" | "info" | "warning" | "error" | "success"; icon?: string; text: ReactNode }) {
  return (
    <span className={cx("badge", `tone-${tone}`)}>
      {icon ? <Icon name={icon} size={12} /> : null}
      {text}
    </span>
  );
}

export function FormatLabel({ text, derived }: { text: string; derived?: boolean }) {
  return <span className={cx("fmt", derived && "is-derived")}>{text}</span>;
}
