import type { ReactNode } from "react";
import { Icon } from "./Icon";
import { cx } from "./classes";

type GrooveProps = { value?: number; tone?: "accent" | "success" | "warning" | "error"; thick?: boolean; label?: string; valueText?: string };

export function ProgressGroove({ value, tone = "accent", thick, label, valueText }: GrooveProps) {
  const known = value !== undefined && value !== null && Number.isFinite(value);
  const v = known ? Math.max(0, Math.min(100, value)) : 0;
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={known ? 0 : undefined}
      aria-valuemax={known ? 100 : undefined}
      aria-valuenow={known ? Math.round(v) : undefined}
      aria-valuetext={valueText}
      aria-busy={known ? undefined : true}
      className={cx("groove", `tone-${tone}`, thick && "is-thick", !known && "indeterminate")}
      style={known ? ({ "--p": `${v}%` } as React.CSSProperties) : undefined}
    >
      <span className="groove-fill" />
    </div>
  );
}

export function ProgressRow({ title, figure, ...groove }: GrooveProps & { title: ReactNode; figure?: ReactNode }) {
  return (
    <div className="progress-row">
      <div className="progress-row-head">
        <span className="progress-title">{title}</span>
        {figure !== undefined ? <span className="progress-figure">{figure}</span> : null}
      </div>
      <ProgressGroove {...groove} />
    </div>
  );
}

export type Step = { label: ReactNode; status?: "done" | "current" | "error" };

export function Steps({ steps }: { steps: Step[] }) {
  return (
    <ol className="steps">
      {steps.map((s, i) => (
        <li
          key={i}
          className={cx("step", s.status && `is-${s.status}`, i > 0 && steps[i - 1].status === "done" && "after-done")}
          aria-current={s.status === "current" ? "step" : undefined}
        >
          <span className="step-mark">{s.status === "done" ? <Icon name="check" /> : s.status === "error" ? <Icon name="alert" /> : i + 1}</span>
          <span className="step-label">{s.label}</span>
        </li>
      ))}
    </ol>
  );
}

export function Skeleton({ width, height }: { width?: number | string; height?: number | string }) {
  return <span className="skeleton" aria-hidden="true" style={{ width, height }} />;
}
