import type { ReactNode } from "react";
import { Icon } from "./Icon";
import { cx } from "./classes";

export function EmptyState({ icon, title, text, pencil, actions }: { icon?: string; title: ReactNode; text?: ReactNode; pencil?: boolean; actions?: ReactNode }) {
  return (
    <div className="empty-state">
      {icon ? <Icon name={icon} size={20} /> : null}
      <h3>{title}</h3>
      {text ? <p className={cx(pencil && "pencil")}>{text}</p> : null}
      {actions ? <div className="empty-actions">{actions}</div> : null}
    </div>
  );
}
