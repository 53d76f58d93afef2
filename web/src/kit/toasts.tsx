import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createStore } from "../runtime/store";
import { errorText } from "../runtime/errors";
import { Button, IconButton } from "./buttons";
import { Icon } from "./Icon";
import { cx } from "./classes";
import { motionWait, readDuration, reducedMotion } from "./timing";
import { useRaiseAboveModal } from "./raise";

export type Toast = {
  id: number;
  message: ReactNode;
  action?: { label: string; run: () => void };
  error?: boolean;
  code?: string;
  onGone?: () => void;
  ms: number;
  leaving?: boolean;
};

export const toastQueue = createStore<Toast[]>([]);
const MAX_SHOWN = 3;
let nextId = 1;

function dismiss(id: number): void {
  const toast = toastQueue.get().find((t) => t.id === id);
  if (!toast || toast.leaving) return;
  toastQueue.set((list) => list.map((t) => (t.id === id ? { ...t, leaving: true } : t)));
  setTimeout(() => {
    toastQueue.set((list) => list.filter((t) => t.id !== id));
    toast.onGone?.();
  }, motionWait("--zb-dur-toast-exit", 130));
}

export function showToast({ message, action, error, code, onGone }: Omit<Toast, "id" | "ms" | "leaving">): () => void {
  const ms = error
    ? readDuration("--zb-toast-time-error", 10_000)
    : action
      ? readDuration("--zb-toast-time-action", 8_000)
      : readDuration("--zb-toast-time", 5_000);
  const id = nextId++;
  const standing = toastQueue.get().filter((t) => !t.leaving);
  if (standing.length >= MAX_SHOWN) dismiss(standing[0].id);
  toastQueue.set((list) => [...list, { id, message, action, error, code, onGone, ms }]);
  return () => dismiss(id);
}

/** A function that shows any failure's catalogue text in an error toast. */
export function useErrorToast(): (reason: unknown) => void {
  return useCallback((reason: unknown) => {
    showToast({ message: errorText(reason), error: true });
  }, []);
}

function useCountdown(toast: Toast) {
  const remaining = useRef(toast.ms);
  const started = useRef(Date.now());
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const [paused, setPaused] = useState(false);
  const run = () => {
    started.current = Date.now();
    timer.current = setTimeout(() => dismiss(toast.id), remaining.current);
  };
  useEffect(() => {
    run();
    return () => clearTimeout(timer.current);
  }, []);
  return {
    paused,
    pause() {
      if (paused) return;
      clearTimeout(timer.current);
      remaining.current = Math.max(0, remaining.current - (Date.now() - started.current));
      setPaused(true);
    },
    resume() {
      if (!paused) return;
      setPaused(false);
      run();
    },
  };
}

function ToastCard({ toast, closeLabel, own }: { toast: Toast; closeLabel: string; own: boolean }) {
  const countdown = useCountdown(toast);
  const seconds = Math.max(1, Math.round(toast.ms / 1000));
  return (
    <div
      className={cx("toast", own && "toast-own", toast.error && "is-error", toast.leaving && "is-leaving", countdown.paused && "is-paused")}
      role={toast.error ? "alert" : "status"}
      onPointerEnter={countdown.pause}
      onPointerLeave={countdown.resume}
      onFocus={countdown.pause}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) countdown.resume();
      }}
      style={{ "--t": `${toast.ms}ms`, "--n": seconds } as React.CSSProperties}
    >
      {toast.error ? <Icon name="alert" /> : null}
      <div className="toast-text">
        <span className="toast-message">{toast.message}</span>
        {toast.code ? <code className="toast-code">{toast.code}</code> : null}
      </div>
      {toast.action ? (
        <Button
          onClick={() => {
            const run = toast.action!.run;
            dismiss(toast.id);
            run();
          }}
        >
          {toast.action.label}
        </Button>
      ) : null}
      <IconButton icon="x" small label={closeLabel} onClick={() => dismiss(toast.id)} />
      {toast.action ? <span className={cx("toast-countdown", reducedMotion() && "is-steps")} aria-hidden="true" /> : null}
    </div>
  );
}

function placeStack(stack: HTMLElement): void {
  const clear = () => ["--zb-toast-x", "--zb-toast-y", "--zb-toast-w"].forEach((p) => stack.style.removeProperty(p));
  const put = (name: string, value: string) => {
    if (stack.style.getPropertyValue(name) !== value) stack.style.setProperty(name, value);
  };
  const set = (x: number, y: number, w: number) => {
    put("--zb-toast-x", `${Math.round(x)}px`);
    put("--zb-toast-y", `${Math.round(y)}px`);
    put("--zb-toast-w", `${Math.round(w)}px`);
  };
  const fromPanel = (panel: Element) => {
    const footer = panel.querySelector(".dialog-footer");
    if (footer) {
      const r = footer.getBoundingClientRect();
      const cs = getComputedStyle(footer);
      const pl = parseFloat(cs.paddingLeft) || 0;
      const pr = parseFloat(cs.paddingRight) || 0;
      set(r.left + pl, window.innerHeight - r.top + 12, r.width - pl - pr);
    } else {
      const r = panel.getBoundingClientRect();
      set(r.left + 20, window.innerHeight - r.bottom, r.width - 40);
    }
  };
  const lift = getComputedStyle(document.documentElement).getPropertyValue("--zb-toast-lift").trim();
  const modal = stack.closest("dialog.zb-modal[open]")?.querySelector(".dialog:not(.is-leaving)");
  if (modal) return fromPanel(modal);
  const main = document.querySelector(".shell-main");
  if (main) {
    const details = main.querySelector(".details-panel.is-open .dialog-footer, .details-panel.is-open footer");
    if (details) return fromPanel(details.parentElement!);
    const r = main.getBoundingClientRect();
    const scope = main.querySelector(".scope-bar");
    const pad = scope ? parseFloat(getComputedStyle(scope).paddingLeft) || 24 : 24;
    return set(r.left + pad, lift ? parseFloat(lift) : window.innerHeight - r.bottom, r.width - pad - 24);
  }
  const settings = document.querySelector(".st-main");
  if (settings) {
    const r = settings.getBoundingClientRect();
    let right = r.right - 16;
    const first = settings.querySelector(".st-footer > *");
    if (first) right = Math.min(right, first.getBoundingClientRect().left - 16);
    return set(r.left + 16, lift ? parseFloat(lift) : window.innerHeight - r.bottom + 4, right - r.left - 16);
  }
  clear();
}

/** The page's toasts; rendered once per page. Reader windows draw each toast on its own card. */
export function ToastStack({ closeLabel, reader = false }: { closeLabel: string; reader?: boolean }) {
  const toasts = toastQueue.use();
  const newest = toasts.length ? toasts[toasts.length - 1].id : 0;
  const stack = useRef<HTMLDivElement>(null);
  const wrap = useRaiseAboveModal(stack, { on: toasts.length > 0 && !reader, raise: newest });
  useLayoutEffect(() => {
    if (reader) return;
    let frame = 0;
    const schedule = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (stack.current) placeStack(stack.current);
      });
    };
    schedule();
    const observer = new MutationObserver(schedule);
    observer.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["open", "class"], childList: true });
    window.addEventListener("resize", schedule);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", schedule);
      cancelAnimationFrame(frame);
    };
  }, [reader, toasts.length]);
  return wrap(
    <div ref={stack} className={cx("zb toast-stack", reader ? "is-reader" : "toasts", toasts.length === 0 && "is-empty")} aria-live="polite">
      {toasts.map((t) => (
        <ToastCard key={t.id} toast={t} closeLabel={closeLabel} own={reader} />
      ))}
    </div>,
  );
}

/** Keeps toasts above an element (a bottom bar) while it is mounted. */
export function useToastLift(ref: React.RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const root = document.documentElement;
    // A new value on the root restyles the whole page, so it is written only when it changes.
    const update = () => {
      const el = ref.current;
      if (!el) return;
      const lift = window.innerHeight - el.getBoundingClientRect().top;
      const value = lift > 0 ? `${Math.round(lift)}px` : "";
      if (root.style.getPropertyValue("--zb-toast-lift") === value) return;
      if (value) root.style.setProperty("--zb-toast-lift", value);
      else root.style.removeProperty("--zb-toast-lift");
    };
    // Only a scroll of something holding the bar can move it; the book list scrolls beside it.
    const onScroll = (e: Event) => {
      const el = ref.current;
      if (el && e.target instanceof Node && e.target.contains(el)) update();
    };
    update();
    window.addEventListener("resize", update);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      window.removeEventListener("resize", update);
      window.removeEventListener("scroll", onScroll, true);
      root.style.removeProperty("--zb-toast-lift");
    };
  }, [ref]);
}
