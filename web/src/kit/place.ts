export type Rect = { left: number; top: number; right: number; bottom: number; width: number; height: number };
export type Side = "below" | "above" | "left" | "right";
export type Align = "start" | "center" | "end";

const MARGIN = 8;

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));

export function pointRect(x: number, y: number): Rect {
  return { left: x, top: y, right: x, bottom: y, width: 0, height: 0 };
}

export function placeAnchored(
  anchor: Rect,
  size: { width: number; height: number },
  {
    align = "start",
    gap = 6,
    side = "below",
    viewport = { width: window.innerWidth, height: window.innerHeight },
  }: { align?: Align; gap?: number; side?: Side; viewport?: { width: number; height: number } } = {},
): { left: number; top: number; side: Side } {
  const maxLeft = viewport.width - MARGIN - size.width;
  const maxTop = viewport.height - MARGIN - size.height;
  const vertical = () => clamp(anchor.top + anchor.height / 2 - size.height / 2, MARGIN, Math.max(MARGIN, maxTop));
  if (side === "left" && anchor.left - gap - size.width >= MARGIN) {
    return { left: anchor.left - gap - size.width, top: vertical(), side: "left" };
  }
  if (side === "right" && anchor.right + gap + size.width <= viewport.width - MARGIN) {
    return { left: anchor.right + gap, top: vertical(), side: "right" };
  }
  let left = align === "end" ? anchor.right - size.width : align === "center" ? anchor.left + anchor.width / 2 - size.width / 2 : anchor.left;
  left = Math.max(MARGIN, Math.min(left, maxLeft));
  const below = anchor.bottom + gap;
  const above = anchor.top - gap - size.height;
  let placed: Side = side === "above" ? "above" : "below";
  let top = placed === "above" ? above : below;
  if (placed === "below" && below + size.height > viewport.height - MARGIN && above >= MARGIN) {
    placed = "above";
    top = above;
  } else if (placed === "above" && above < MARGIN) {
    placed = "below";
    top = below;
  }
  top = Math.max(MARGIN, Math.min(top, maxTop));
  return { left, top, side: placed };
}

export function placeSubmenu(
  row: Rect,
  size: { width: number; height: number },
  viewport = { width: window.innerWidth, height: window.innerHeight },
): { left: number; top: number; side: Side } {
  let left = row.right + 4;
  if (left + size.width > viewport.width - MARGIN) left = Math.max(MARGIN, row.left - 4 - size.width);
  const top = clamp(row.top - 6, MARGIN, Math.max(MARGIN, viewport.height - MARGIN - size.height));
  return { left, top, side: "below" };
}
