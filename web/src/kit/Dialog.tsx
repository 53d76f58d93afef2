import { useLayoutEffect, useRef, type ReactNode } from "react";
import { createStore } from "../runtime/store";
import { IconButton, Button, KeyButton } from "./buttons";
import { Icon } from "./Icon";
import { cx } from "./classes";
import { focusQuietly, focusableIn, trapTab } from "./focus";
import { usePresence } from "./timing";

export const openModalCount = createStore(0);

export function recountModals(): void {
  openModalCount.set(document.querySelectorAll("dialog.zb-modal[open]").length);
}

const EDGE = 32;

export type DialogProps = {
  open: boolean;
  title: ReactNode;
  titleHidden?: boolean;
  description?: ReactNode;
  icon?: string;
  lead?: ReactNode;
  size?: "s" | "m" | "l";
  onClose: () => void;
  closeLabel?: string;
  locked?: boolean;
  footer?: ReactNode;
  aside?: ReactNode;
  below?: ReactNode;
  children?: ReactNode;
  role?: "dialog" | "alertdialog";
  busy?: boolean;
  className?: string;
  strip?: ReactNode;
  /** The element that takes the focus first (ConfirmDialog's keep button). */
  initialFocus?: () => HTMLElement | null;
};

export function Dialog(props: DialogProps) {
  const { mounted, leaving } = usePresence(props.open, "--zb-dur-dialog-exit", 140);
  if (!mounted) return null;
  return <DialogBody {...props} leaving={leaving} />;
}

function DialogBody({
  title,
  titleHidden,
  description,
  icon,
  lead,
  size = "m",
  onClose,
  closeLabel,
  locked,
  footer,
  aside,
  below,
  children,
  role = "dialog",
  busy,
  className,
  strip,
  initialFocus,
  leaving,
}: DialogProps & { leaving: boolean }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const returnTo = useRef<HTMLElement | null>(null);
  const nested = useRef(false);
  const centre = useRef<number | null>(null);
  const focused = useRef(false);
  const ids = useRef(`dlg-${Math.random().toString(36).slice(2, 9)}`);
  const closeRef = useRef({ onClose, locked, leaving });
  closeRef.current = { onClose, locked, leaving };

  useLayoutEffect(() => {
    const el = dialog.current!;
    if (returnTo.current === null) returnTo.current = document.activeElement as HTMLElement | null;
    nested.current = document.querySelectorAll("dialog.zb-modal[open]").length > 0;
    if (!el.open) el.showModal();
    recountModals();
    return () => {
      if (el.open) el.close();
      recountModals();
      focusQuietly(returnTo.current);
    };
  }, []);

  useLayoutEffect(() => {
    const el = dialog.current!;
    if (leaving) {
      if (el.open) el.close();
      recountModals();
      focusQuietly(returnTo.current);
    } else if (!el.open) {
      returnTo.current = document.activeElement as HTMLElement | null;
      el.showModal();
      recountModals();
    }
  }, [leaving]);

  // First focus: the first focusable element of the body, else the footer's key button.
  useLayoutEffect(() => {
    const p = panel.current;
    if (!p || leaving || (focused.current && p.contains(document.activeElement))) return;
    focused.current = true;
    const wanted = initialFocus?.();
    const body = p.querySelector(".dialog-body");
    const first = wanted ?? (body ? focusableIn(body)[0] : undefined) ?? p.querySelector<HTMLElement>(".dialog-footer .key");
    if (first) first.focus({ preventScroll: true });
    else p.focus({ preventScroll: true });
  }, [leaving, initialFocus]);

  // Keep the first position while growing; move up only to keep a margin below.
  useLayoutEffect(() => {
    const p = panel.current;
    const host = dialog.current;
    if (!p || !host) return;
    const place = () => {
      const available = host.clientHeight;
      const h = p.offsetHeight;
      if (centre.current === null) centre.current = Math.max(0, (available - h) / 2);
      const c = centre.current;
      const top = Math.max(Math.min(EDGE, c), Math.min(c, available - h - EDGE));
      p.style.marginTop = `${Math.round(top)}px`;
      host.setAttribute("data-placed", "");
    };
    place();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
    observer?.observe(p);
    observer?.observe(host);
    return () => observer?.disconnect();
  }, []);

  const requestClose = () => {
    const c = closeRef.current;
    if (!c.locked && !c.leaving) c.onClose();
  };

  return (
    <dialog
      ref={dialog}
      className="zb-modal zb"
      onCancel={(e) => {
        e.preventDefault();
        requestClose();
      }}
      onKeyDown={(e) => {
        if (e.key === "Tab" && panel.current) trapTab(e, panel.current);
      }}
    >
      <div
        className={cx("scrim", nested.current && "nested", leaving && "is-leaving")}
        onPointerDown={(e) => {
          if (e.target === e.currentTarget) requestClose();
        }}
      >
        <div
          ref={panel}
          className={cx("dialog", `size-${size}`, leaving && "is-leaving", className)}
          role={role}
          aria-modal="true"
          aria-labelledby={`${ids.current}-t`}
          aria-describedby={description ? `${ids.current}-d` : undefined}
          aria-busy={busy ? true : undefined}
          tabIndex={-1}
        >
          <header className="dialog-head">
            {lead}
            {icon ? (
              <span className="dialog-icon">
                <Icon name={icon} />
              </span>
            ) : null}
            <div className="dialog-titles">
              <h2 id={`${ids.current}-t`} className={cx(titleHidden && "sr-only")}>
                {title}
              </h2>
              {description ? (
                <p id={`${ids.current}-d`} className="dialog-desc">
                  {description}
                </p>
              ) : null}
              {below}
            </div>
            {aside ? <div className="dialog-aside">{aside}</div> : null}
            {closeLabel ? <IconButton icon="x" small label={closeLabel} disabled={locked} onClick={requestClose} /> : null}
          </header>
          {children !== undefined ? <div className="dialog-body">{children}</div> : null}
          {strip}
          {footer ? <footer className="dialog-footer">{footer}</footer> : null}
        </div>
      </div>
    </dialog>
  );
}

export function ConfirmDialog({
  open,
  busy,
  title,
  description,
  icon,
  facts,
  goLabel,
  goIcon,
  keepLabel,
  onGo,
  onKeep,
}: {
  open: boolean;
  busy?: boolean;
  title: ReactNode;
  description?: ReactNode;
  icon?: string;
  facts?: ReactNode;
  goLabel: string;
  goIcon?: string;
  keepLabel: string;
  onGo: () => void;
  onKeep: () => void;
}) {
  const keep = useRef<HTMLButtonElement>(null);
  return (
    <Dialog
      open={open}
      size="s"
      role="alertdialog"
      title={title}
      description={description}
      icon={icon}
      locked={busy}
      busy={busy}
      onClose={onKeep}
      initialFocus={() => keep.current}
      footer={
        <div className="confirm-keys">
          <KeyButton ref={keep} onClick={onKeep} disabled={busy}>
            {keepLabel}
          </KeyButton>
          <Button icon={goIcon} loading={busy} onClick={onGo}>
            {goLabel}
          </Button>
        </div>
      }
    >
      {facts ? <div className="confirm-facts">{facts}</div> : undefined}
    </Dialog>
  );
}
