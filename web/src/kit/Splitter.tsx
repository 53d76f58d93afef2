import { useRef } from "react";
import { cx, stateClass, type ForcedState } from "./classes";

export function Splitter({
  value,
  min,
  max,
  initial,
  onChange,
  label,
  disabled,
  state,
  onDragChange,
}: {
  value: number;
  min: number;
  max: number;
  initial?: number;
  onChange: (value: number) => void;
  label: string;
  disabled?: boolean;
  state?: ForcedState;
  onDragChange?: (dragging: boolean) => void;
}) {
  const drag = useRef<{ x: number; width: number; pointer: number } | null>(null);
  const end = (el: HTMLElement) => {
    if (!drag.current) return;
    if (el.hasPointerCapture?.(drag.current.pointer)) el.releasePointerCapture(drag.current.pointer);
    drag.current = null;
    onDragChange?.(false);
  };
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={value}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-disabled={disabled ? "true" : undefined}
      className={cx("splitter", stateClass(state), disabled && "is-disabled")}
      onPointerDown={(e) => {
        if (disabled || e.button !== 0) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { x: e.clientX, width: value, pointer: e.pointerId };
        onDragChange?.(true);
      }}
      onPointerMove={(e) => {
        if (!drag.current) return;
        if (e.buttons === 0) return end(e.currentTarget);
        const next = Math.round(Math.min(max, Math.max(min, drag.current.width + e.clientX - drag.current.x)));
        onChange(next);
      }}
      onPointerUp={(e) => end(e.currentTarget)}
      onPointerCancel={(e) => end(e.currentTarget)}
      onLostPointerCapture={(e) => end(e.currentTarget)}
      onDoubleClick={() => {
        if (!disabled && initial !== undefined) onChange(initial);
      }}
    />
  );
}
