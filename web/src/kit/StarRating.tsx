import { useRef, useState, type KeyboardEvent } from "react";
import { cx } from "./classes";

/** Next rating after a key, or undefined when the key does nothing. Values are 1-10 or null. */
export function ratingForKey(value: number | null, key: string, shift: boolean): number | null | undefined {
  const step = shift ? 1 : 2;
  if (key === "ArrowRight" || key === "ArrowUp") return Math.min(10, (value ?? 0) + step);
  if (key === "ArrowLeft" || key === "ArrowDown") {
    if (value === null) return undefined;
    const next = value - step;
    return next <= 0 ? null : next;
  }
  if (/^[1-5]$/.test(key)) return Number(key) * 2;
  if (key === "0" || key === "Backspace" || key === "Delete") return null;
  return undefined;
}

export function StarRating({
  value,
  onChange,
  label,
  starLabel,
  disabled,
}: {
  value: number | null;
  onChange: (value: number | null) => void;
  label: string;
  starLabel?: (value: number) => string;
  disabled?: boolean;
}) {
  const [preview, setPreview] = useState<number | null>(null);
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const shown = !disabled && preview !== null ? preview : value;
  const checked = value ? Math.ceil(value / 2) : 0;
  const focusStar = (v: number | null) => requestAnimationFrame(() => refs.current[v ? Math.ceil(v / 2) - 1 : 0]?.focus());
  const onKey = (e: KeyboardEvent) => {
    if (disabled) return;
    const next = ratingForKey(value, e.key, e.shiftKey);
    if (next === undefined) return;
    e.preventDefault();
    onChange(next);
    focusStar(next);
  };
  const starText = (v: number) => (starLabel ? starLabel(v) : `${v / 2} / 5`);
  return (
    <span className={cx("stars", disabled && "is-disabled")}>
      <span role="radiogroup" aria-label={label} aria-disabled={disabled ? "true" : undefined} onKeyDown={onKey} onPointerLeave={() => setPreview(null)}>
        {[1, 2, 3, 4, 5].map((star) => {
          const fill = shown === null ? 0 : shown >= star * 2 ? 1 : shown === star * 2 - 1 ? 0.5 : 0;
          const isChecked = star === checked;
          const own = isChecked && value !== null ? value : star * 2;
          return (
            <button
              key={star}
              ref={(el) => {
                refs.current[star - 1] = el;
              }}
              type="button"
              role="radio"
              aria-checked={isChecked}
              aria-label={starText(own)}
              tabIndex={star === (checked || 1) ? 0 : -1}
              className={cx("star", fill === 1 && "is-full", fill === 0.5 && "is-half")}
              onPointerEnter={() => !disabled && setPreview(star * 2)}
              onClick={(e) => {
                if (disabled) {
                  e.preventDefault();
                  return;
                }
                onChange(value === star * 2 ? null : star * 2);
              }}
            >
              <svg viewBox="0 0 16 16" aria-hidden="true" focusable="false">
                <defs>
                  <clipPath id={`half-${star}`}>
                    <rect x="0" y="0" width="8" height="16" />
                  </clipPath>
                </defs>
                <path className="star-line" d="M8 1.8l1.9 3.9 4.3.6-3.1 3 .7 4.3L8 11.6l-3.8 2 .7-4.3-3.1-3 4.3-.6z" />
                {fill > 0 ? (
                  <path
                    className="star-fill"
                    d="M8 1.8l1.9 3.9 4.3.6-3.1 3 .7 4.3L8 11.6l-3.8 2 .7-4.3-3.1-3 4.3-.6z"
                    clipPath={fill === 0.5 ? `url(#half-${star})` : undefined}
                  />
                ) : null}
              </svg>
            </button>
          );
        })}
      </span>
      {value !== null && value % 2 === 1 ? <span className="stars-half">{(value / 2).toFixed(1)}</span> : null}
    </span>
  );
}
