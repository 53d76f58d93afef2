// The selection of the book list: some ids, or every book of the query but some ids.
import type { BookQuery, BookSelection } from "./types";

export type SelectionState = {
  all: boolean;
  ids: ReadonlySet<number>;
  anchor: number | null;
  focus: number | null;
};

export const EMPTY_SELECTION: SelectionState = Object.freeze({ all: false, ids: new Set<number>(), anchor: null, focus: null });

export const isSelected = (s: SelectionState, id: number) => (s.all ? !s.ids.has(id) : s.ids.has(id));
export const selectedCount = (s: SelectionState, total: number) => (s.all ? Math.max(0, total - s.ids.size) : s.ids.size);
export const isEmptySelection = (s: SelectionState) => !s.all && s.ids.size === 0;

export function toBookSelection(s: SelectionState, query: BookQuery): BookSelection {
  return s.all ? { query, all: true, include: [], exclude: [...s.ids] } : { query, all: false, include: [...s.ids], exclude: [] };
}

export type ClickMods = { shift?: boolean; toggle?: boolean };

/** A click without Shift (or without an anchor): only the book, or flip it with the toggle modifier. */
export function clickSingle(s: SelectionState, index: number, id: number, toggle: boolean): SelectionState {
  if (!toggle) return { all: false, ids: new Set([id]), anchor: index, focus: index };
  const ids = new Set(s.ids);
  if (ids.has(id)) ids.delete(id);
  else ids.add(id);
  return { ...s, ids, anchor: index, focus: index };
}

/** A Shift click once the ids from the anchor to the row are known. */
export function clickRange(s: SelectionState, index: number, rangeIds: readonly number[], toggle: boolean): SelectionState {
  if (s.all) {
    const ids = new Set(s.ids);
    for (const id of rangeIds) ids.delete(id);
    return { ...s, ids, focus: index };
  }
  const ids = toggle ? new Set(s.ids) : new Set<number>();
  for (const id of rangeIds) ids.add(id);
  return { ...s, ids, focus: index };
}

export const selectAll = (s: SelectionState): SelectionState => ({ all: true, ids: new Set(), anchor: null, focus: s.focus });
export const clearSelection = (s: SelectionState): SelectionState => ({ all: false, ids: new Set(), anchor: null, focus: s.focus });

/**
 * Books that left the library leave the selection. With `all` they leave the exclusions:
 * they are out of the query now, and an exclusion of theirs would skew the count.
 */
export function withoutBooks(s: SelectionState, gone: readonly number[]): SelectionState {
  const ids = new Set(s.ids);
  let changed = false;
  for (const id of gone) if (ids.delete(id)) changed = true;
  return changed ? { ...s, ids } : s;
}

export const SLICE = 1000;

/** Slices of at most 1000 rows covering [from, to] inclusive. */
export function idSlices(from: number, to: number): { offset: number; limit: number }[] {
  const out: { offset: number; limit: number }[] = [];
  for (let offset = from; offset <= to; offset += SLICE) out.push({ offset, limit: Math.min(SLICE, to - offset + 1) });
  return out;
}

/** The ids of rows [from, to] inclusive: from the loaded pages, else from `zerez_ids` in slices asked at once. */
export async function rangeIds(
  from: number,
  to: number,
  loaded: (from: number, to: number) => number[] | null,
  fetchIds: (offset: number, limit: number) => Promise<number[]>,
): Promise<number[]> {
  const lo = Math.min(from, to);
  const hi = Math.max(from, to);
  const known = loaded(lo, hi + 1);
  if (known) return known;
  const parts = await Promise.all(idSlices(lo, hi).map((s) => fetchIds(s.offset, s.limit)));
  return parts.flat();
}
