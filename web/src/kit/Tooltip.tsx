import { cloneElement, useEffect, useId, useLayoutEffect, useRef, useState, type ReactElement } from "react";
import { createPortal } from "react-dom";
import { KeyCaps } from "./shortcuts";
import { isProgrammaticFocus } from "./focus";
import { placeAnchored, type Side } from "./place";
import { motionWait } from "./timing";
import { cx } from "./classes";

const SHOW_DELAY = 450;
const WARM_MS = 350;

// One open tooltip per page, and a warm period after one closed by leaving.
let slot: { close: () => void } | null = null;
let warmUntil = 0;

export function modalHost(el: Element | null): Element {
  const dialog = el?.closest("dialog[open]");
  return dialog ?? document.body;
}

type Props = {
  label: string;
  shortcut?: string;
  long?: boolean;
  side?: Side;
  children: ReactElement<Record<string, unknown>>;
};

export function Tooltip({ label, shortcut, long, side = "below", children }: Props) {
  const id = useId();
  const [open, setOpen] = useState(false);
  const [instant, setInstant] = useState(false);
  const [pos, setPos] = useState<{ left: number; top: number; side: Side } | null>(null);
  const childRef = useRef<HTMLElement | null>(null);
  const tipRef = useRef<HTMLDivElement | null>(null);
  const showTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const hideTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const me = useRef({ close: () => setOpen(false) });

  const cancel = () => {
    clearTimeout(showTimer.current);
    clearTimeout(hideTimer.current);
  };
  const show = (now: boolean) => {
    if (slot && slot !== me.current) slot.close();
    slot = me.current;
    setInstant(now);
    setOpen(true);
  };
  const closeNow = () => {
    cancel();
    if (slot === me.current) slot = null;
    setOpen(false);
  };
  useEffect(() => () => {
    cancel();
    if (slot === me.current) slot = null;
  }, []);

  useLayoutEffect(() => {
    if (!open || !childRef.current || !tipRef.current) return;
    const r = childRef.current.getBoundingClientRect();
    const t = tipRef.current.getBoundingClientRect();
    setPos(placeAnchored(r, { width: t.width, height: t.height }, { align: "center", side }));
  }, [open, label, side]);

  const ariaLabel = children.props["aria-label"];
  const informs = !!shortcut || label !== ariaLabel;
  const child = children.props;
  const call = (name: string, e: unknown) => (child[name] as ((e: unknown) => void) | undefined)?.(e);

  const describedBy = [child["aria-describedby"], open && informs ? id : null].filter(Boolean).join(" ") || undefined;

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const focused = childRef.current?.contains(document.activeElement);
      closeNow();
      if (focused && informs) {
        e.stopPropagation();
        e.preventDefault();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [open, informs]);

  const trigger = cloneElement(children, {
    ref: (el: HTMLElement | null) => {
      childRef.current = el;
      const r = (children as unknown as { props: { ref?: unknown } }).props.ref;
      if (typeof r === "function") r(el);
      else if (r && typeof r === "object") (r as { current: unknown }).current = el;
    },
    "aria-describedby": describedBy,
    onPointerEnter: (e: unknown) => {
      call("onPointerEnter", e);
      cancel();
      if (Date.now() < warmUntil || (slot && slot !== me.current)) show(true);
      else showTimer.current = setTimeout(() => show(false), SHOW_DELAY);
    },
    onPointerLeave: (e: unknown) => {
      call("onPointerLeave", e);
      clearTimeout(showTimer.current);
      if (!open) return;
      warmUntil = Date.now() + WARM_MS;
      const wait = motionWait("--zb-dur-menu-exit", 110);
      if (wait === 0) closeNow();
      else hideTimer.current = setTimeout(closeNow, wait);
    },
    onPointerDown: (e: unknown) => {
      call("onPointerDown", e);
      warmUntil = 0;
      closeNow();
    },
    onFocus: (e: FocusEvent) => {
      call("onFocus", e);
      const target = e.target as HTMLElement;
      if (!isProgrammaticFocus() && target.matches(":focus-visible")) show(false);
    },
    onBlur: (e: FocusEvent) => {
      call("onBlur", e);
      if (!childRef.current?.contains(e.relatedTarget as Node | null)) closeNow();
    },
  });

  return (
    <>
      {trigger}
      {open
        ? createPortal(
            <div className="zb">
              <div
                ref={tipRef}
                id={id}
                role="tooltip"
                className={cx("tooltip", long && "is-long", instant && "is-instant")}
                data-side={pos?.side ?? side}
                style={pos ? { left: pos.left, top: pos.top } : { left: -9999, top: -9999 }}
              >
                <span className="tooltip-label">{label}</span>
                {shortcut ? <KeyCaps combo={shortcut} /> : null}
              </div>
            </div>,
            modalHost(childRef.current),
          )
        : null}
    </>
  );
}
