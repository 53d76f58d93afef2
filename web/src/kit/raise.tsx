import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";

const popoverSupported = () => typeof HTMLElement !== "undefined" && "showPopover" in HTMLElement.prototype;

/**
 * Renders a component's output into a host element that normally sits right after a
 * hidden anchor; while `on`, the host moves into the top-most open modal dialog and is
 * shown as a manual popover, so it is drawn above the dialog and its backdrop.
 */
export function useRaiseAboveModal(
  element: RefObject<HTMLElement | null>,
  { on, raise, dress }: { on: boolean; raise?: unknown; dress?: (host: HTMLElement, raised: boolean) => void },
): (output: ReactNode) => ReactNode {
  const anchor = useRef<HTMLSpanElement>(null);
  const [host] = useState(() => (typeof document === "undefined" ? null : document.createElement("div")));

  useLayoutEffect(() => {
    if (!host || !anchor.current) return;
    host.className = "raise-host";
    anchor.current.after(host);
    return () => host.remove();
  }, [host]);

  useLayoutEffect(() => {
    if (!host) return;
    let frame = 0;
    let watched: HTMLDialogElement | null = null;
    let observer: MutationObserver | null = null;
    const goBack = () => {
      const el = element.current;
      if (el && el.matches(":popover-open")) el.hidePopover();
      el?.removeAttribute("popover");
      dress?.(host, false);
      if (anchor.current && host.previousSibling !== anchor.current) anchor.current.after(host);
      observer?.disconnect();
      watched = null;
    };
    const check = () => {
      const el = element.current;
      const dialogs = Array.from(document.querySelectorAll<HTMLDialogElement>("dialog.zb-modal[open]"));
      const top = dialogs[dialogs.length - 1];
      if (!on || !popoverSupported() || !top || !el) return goBack();
      if (watched !== top) {
        dress?.(host, true);
        top.appendChild(host);
        el.setAttribute("popover", "manual");
        watched = top;
        observer?.disconnect();
        observer = new MutationObserver(() => {
          if (!top.open || !top.isConnected) goBack();
        });
        observer.observe(top, { attributes: true, attributeFilter: ["open"] });
      }
      if (!el.matches(":popover-open")) el.showPopover();
    };
    frame = requestAnimationFrame(check);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, [on, raise, host]);

  return (output) => (
    <>
      <span ref={anchor} hidden />
      {host ? createPortal(output, host) : null}
    </>
  );
}
