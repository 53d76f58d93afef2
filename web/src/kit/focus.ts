const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  'input:not([type="hidden"]):not([disabled])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
  "[contenteditable]:not([contenteditable='false'])",
].join(",");

function hiddenOrInert(el: Element): boolean {
  return el.closest("[hidden], [inert]") !== null;
}

export function focusableIn(container: Element): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !hiddenOrInert(el) && el.getClientRects().length > 0,
  );
}

export function trapTab(event: KeyboardEvent | React.KeyboardEvent, container: Element): void {
  if (event.key !== "Tab") return;
  const items = focusableIn(container);
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const active = document.activeElement;
  const index = items.indexOf(active as HTMLElement);
  const first = items[0];
  const last = items[items.length - 1];
  if (event.shiftKey && index <= 0) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (index === -1 || index === items.length - 1)) {
    event.preventDefault();
    first.focus();
  }
}

let programmatic = false;

/** Focus set by code: tooltips do not open for it. */
export function focusQuietly(el: HTMLElement | null | undefined, options?: FocusOptions): void {
  if (!el || !el.isConnected) return;
  programmatic = true;
  try {
    el.focus(options);
  } finally {
    programmatic = false;
  }
}

export const isProgrammaticFocus = () => programmatic;

export function indexForKey(
  key: string,
  index: number,
  count: number,
  { cols = 1, wrap = false, vertical = false, both = false }: { cols?: number; wrap?: boolean; vertical?: boolean; both?: boolean } = {},
): number | undefined {
  if (count === 0) return undefined;
  let next: number;
  if (key === "Home") next = 0;
  else if (key === "End") next = count - 1;
  else if (cols > 1) {
    const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: cols, ArrowUp: -cols }[key];
    if (step === undefined) return undefined;
    next = index + step;
  } else {
    let step: number | undefined;
    if ((key === "ArrowRight" || key === "ArrowLeft") && !(vertical && !both)) step = key === "ArrowRight" ? 1 : -1;
    if ((key === "ArrowDown" || key === "ArrowUp") && (vertical || both)) step = key === "ArrowDown" ? 1 : -1;
    if (step === undefined) return undefined;
    next = index + step;
  }
  if (wrap) return ((next % count) + count) % count;
  return Math.min(count - 1, Math.max(0, next));
}
