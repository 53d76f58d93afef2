// Page-wide behaviours: the context-menu rule and the overlay scroll bars.

function editable(el: Element | null): boolean {
  if (!el) return false;
  if (el.closest("input, textarea, .selectable")) return true;
  const host = el.closest("[contenteditable]");
  return !!host && host.getAttribute("contenteditable") !== "false";
}

function overSelection(x: number, y: number): boolean {
  const selection = window.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    for (const r of Array.from(selection.getRangeAt(i).getClientRects())) {
      if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return true;
    }
  }
  return false;
}

export function installContextMenuRule(doc: Document = document): void {
  doc.addEventListener("contextmenu", (e) => {
    if (e.defaultPrevented) return;
    if (editable(e.target as Element) || overSelection(e.clientX, e.clientY)) return;
    e.preventDefault();
  });
}

const SCROLL_SHOW_MS = 900;
const EDGE_PX = 36;
let suppressed = 0;

export function withoutScrollReveal<T>(fn: () => T): T {
  suppressed += 1;
  try {
    return fn();
  } finally {
    requestAnimationFrame(() => requestAnimationFrame(() => (suppressed -= 1)));
  }
}

export function installScrollReveal(doc: Document = document): void {
  doc.documentElement.setAttribute("data-bars", "");
  const timers = new WeakMap<Element, ReturnType<typeof setTimeout>>();
  const near = new Set<Element>();
  const update = (el: Element) => {
    // Written only when it changes: every write restyles the scroller, once per scroll step.
    const shown = timers.has(el) || near.has(el);
    if (shown !== el.hasAttribute("data-bar")) el.toggleAttribute("data-bar", shown);
  };
  doc.addEventListener(
    "scroll",
    (e) => {
      const el = e.target instanceof Element ? e.target : null;
      if (!el || suppressed > 0) return;
      clearTimeout(timers.get(el));
      timers.set(
        el,
        setTimeout(() => {
          timers.delete(el);
          update(el);
        }, SCROLL_SHOW_MS),
      );
      update(el);
    },
    true,
  );
  doc.addEventListener(
    "pointermove",
    (e) => {
      for (let el = e.target instanceof Element ? e.target : null; el; el = el.parentElement) {
        const vertical = el.scrollHeight > el.clientHeight;
        const horizontal = el.scrollWidth > el.clientWidth;
        if (!vertical && !horizontal) continue;
        const r = el.getBoundingClientRect();
        const close = (vertical && r.right - e.clientX <= EDGE_PX) || (horizontal && r.bottom - e.clientY <= EDGE_PX);
        if (close) near.add(el);
        else near.delete(el);
        update(el);
      }
      for (const el of [...near]) {
        if (!(e.target instanceof Node) || !el.contains(e.target)) {
          near.delete(el);
          update(el);
        }
      }
    },
    { passive: true },
  );
}
