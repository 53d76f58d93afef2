import { useEffect, useId, useRef, useState } from "react";
import { Tooltip } from "./Tooltip";
import { cx, stopDisabled } from "./classes";

const RIBBON = "M7 3h10v17l-5-4-5 4z";
const DROPLETS: [number, number][] = [
  [-150, 7],
  [-120, 9],
  [-100, 10],
  [-80, 10],
  [-60, 9],
  [-30, 7],
];
const OWN_CHANGE_MS = 3000;

// Each ribbon clips by a path of its own: ids are unique in a page, and with one shared id every
// ribbon would hang on whichever was drawn first, hidden or gone.
function Ribbon({ level, size }: { level: number; size: number }) {
  const clip = `zb-ribbon-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
  return (
    <svg className="ribbon" viewBox="0 0 24 24" width={size} height={size} aria-hidden="true" focusable="false">
      <defs>
        <clipPath id={clip}>
          <path d={RIBBON} />
        </clipPath>
      </defs>
      <g clipPath={`url(#${clip})`}>
        <rect className="ink" x="0" y={24 - 24 * level} width="24" height="24" />
      </g>
      <path className="ribbon-line" d={RIBBON} />
    </svg>
  );
}

export function FavouriteToggle({
  value,
  onChange,
  label,
  addHint,
  removeHint,
  size = 20,
  disabled,
  tabIndex,
}: {
  value: boolean | null;
  onChange: (value: boolean) => void;
  label: string;
  addHint: string;
  removeHint: string;
  size?: number;
  disabled?: boolean;
  tabIndex?: number;
}) {
  const ownAt = useRef(0);
  const [motion, setMotion] = useState<"" | "is-filling" | "is-draining">("");
  const last = useRef(value);
  useEffect(() => {
    if (last.current === value) return;
    const own = Date.now() - ownAt.current < OWN_CHANGE_MS;
    setMotion(own ? (value ? "is-filling" : "is-draining") : "");
    last.current = value;
  }, [value]);
  return (
    <Tooltip label={value ? removeHint : addHint}>
      <button
        type="button"
        className={cx("fav", value === true && "is-on", motion)}
        aria-label={label}
        aria-pressed={value === null ? "mixed" : value}
        aria-disabled={disabled ? "true" : undefined}
        tabIndex={tabIndex}
        onAnimationEnd={(e) => {
          if (e.target === e.currentTarget) setMotion("");
        }}
        onClick={(e) => {
          if (disabled) return stopDisabled(e);
          ownAt.current = Date.now();
          onChange(value !== true);
        }}
      >
        <Ribbon level={value === true ? 1 : 0} size={size} />
        <span className="fav-drop" aria-hidden="true" />
        {DROPLETS.map(([angle, distance], i) => (
          <span
            key={i}
            className="fav-droplet"
            aria-hidden="true"
            style={{ "--a": `${angle}deg`, "--d": distance, "--k": i } as React.CSSProperties}
          />
        ))}
      </button>
    </Tooltip>
  );
}

export function FavouriteMark({ label, size = 16 }: { label?: string; size?: number }) {
  return label ? (
    <span className="fav-mark" role="img" aria-label={label} title={label}>
      <Ribbon level={1} size={size} />
    </span>
  ) : (
    <span className="fav-mark" aria-hidden="true">
      <Ribbon level={1} size={size} />
    </span>
  );
}
