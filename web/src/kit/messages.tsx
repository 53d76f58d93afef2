import type { ReactNode } from "react";
import { Icon } from "./Icon";
import { IconButton } from "./buttons";
import { cx } from "./classes";

export type Tone = "info" | "warning" | "error" | "success";
const TONE_ICON: Record<Tone, string> = { info: "info", warning: "alert", error: "alert", success: "check" };

export function Banner({
  tone,
  icon,
  title,
  text,
  action,
  more,
  dismissLabel,
  onDismiss,
  className,
}: {
  tone: Tone;
  icon?: string;
  title?: ReactNode;
  text?: ReactNode;
  action?: ReactNode;
  more?: number;
  dismissLabel?: string;
  onDismiss?: () => void;
  className?: string;
}) {
  return (
    <div className={cx("banner", `tone-${tone}`, className)} role={tone === "error" ? "alert" : "status"}>
      <Icon name={icon ?? TONE_ICON[tone]} size={20} />
      <div className="banner-body">
        {title ? <strong className="banner-title">{title}</strong> : null} {text ? <span>{text}</span> : null}
        {more ? <span className="banner-more">+{more}</span> : null}
      </div>
      {action ? <div className="banner-action">{action}</div> : null}
      {dismissLabel && tone !== "error" ? <IconButton icon="x" small label={dismissLabel} onClick={onDismiss} /> : null}
    </div>
  );
}

export function InlineMessage({ tone, text, className }: { tone: Tone; text: ReactNode; className?: string }) {
  return (
    <p className={cx("inline-msg", `tone-${tone}`, className)} role={tone === "error" ? "alert" : undefined}>
      <Icon name={TONE_ICON[tone]} size={16} />
      <span>{text}</span>
    </p>
  );
}
