// How many books fit: the layouts' geometry for a content width, cover size and scale.
import type { CoverSize, Mode } from "./view";

export const CARD_REM: Record<CoverSize, number> = { s: 6, m: 8, l: 10, xl: 12.5 };
const ROW_REM = { compact: 2, normal: 2.25, large: 2.5 } as const;
const HEADER_REM = { compact: 1.75, normal: 1.875, large: 2 } as const;
export type Scale = keyof typeof ROW_REM;

export type Geometry = {
  columns: number;
  rowHeight: number;
  /** Card width in px (grid and shelf). */
  cardWidth: number;
  /** Cover height in px (grid and shelf). */
  coverHeight: number;
  cardHeight: number;
  gap: number;
  headerHeight: number;
  list: boolean;
};

export function geometry(
  mode: Mode,
  width: number,
  size: CoverSize,
  scale: Scale | undefined,
  rem = 16,
  padLeft = 24,
  padRight = 14,
): Geometry {
  const r = rem > 0 ? rem : 16;
  if (mode === "list" || mode === "tree") {
    const row = Math.round((scale ? ROW_REM[scale] : 2.5) * r);
    const header = Math.round((scale ? HEADER_REM[scale] : 2) * r);
    return { columns: 1, rowHeight: row, cardWidth: 0, coverHeight: 0, cardHeight: row, gap: 0, headerHeight: header, list: true };
  }
  const cardWidth = CARD_REM[size] * r;
  const gap = (mode === "shelf" ? 1.125 : 1) * r;
  const columns = Math.max(1, Math.floor((width - padLeft - padRight + gap) / (cardWidth + gap)));
  const coverHeight = Math.round(cardWidth * 1.5);
  if (mode === "shelf") {
    const rowHeight = Math.round(1.25 * r) + coverHeight + Math.round(2.75 * r);
    return { columns, rowHeight, cardWidth, coverHeight, cardHeight: coverHeight, gap, headerHeight: 0, list: false };
  }
  const cardHeight = Math.round(cardWidth * 1.5 + 5 * r);
  return { columns, rowHeight: cardHeight + Math.round(1.375 * r), cardWidth, coverHeight, cardHeight, gap, headerHeight: 0, list: false };
}

const FACTORS = [0.935, 0.948, 0.96, 0.972, 0.984, 0.992, 1];

/** The height of a book standing on the shelf, from its id and title. */
export function shelfFactor(id: number, title: string): number {
  let n = Math.imul(id, 2654435761) >>> 0;
  for (let i = 0; i < title.length; i++) n = Math.imul(n ^ title.charCodeAt(i), 16777619) >>> 0;
  return FACTORS[n % 7];
}

export const ribbonTilt = (id: number) => (id % 2 === 0 ? -4 : 3);

/** The cover size one step bigger or smaller, or null at the end. */
export function stepSize(size: CoverSize, up: boolean): CoverSize | null {
  const order: CoverSize[] = ["s", "m", "l", "xl"];
  const next = order.indexOf(size) + (up ? 1 : -1);
  return next < 0 || next >= order.length ? null : order[next];
}
