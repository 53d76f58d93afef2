import { describe, expect, it, vi } from "vitest";
import {
  EMPTY_SELECTION,
  clearSelection,
  clickRange,
  clickSingle,
  idSlices,
  isSelected,
  rangeIds,
  selectAll,
  selectedCount,
  toBookSelection,
  withoutBooks,
  type SelectionState,
} from "../../src/library/selection";
import { ChangeFollower, booksToMark } from "../../src/library/changes";
import { FacetsFeed } from "../../src/library/facets";
import type { BookQuery, Facets, Totals } from "../../src/library/types";

const sel = (ids: number[], all = false, anchor: number | null = null): SelectionState => ({ all, ids: new Set(ids), anchor, focus: anchor });
const query: BookQuery = { kind: "book", trash: false, filters: [], sort: "custom", reverse: false };

describe("selection rules", () => {
  it.each([
    { name: "a click selects the book alone", from: sel([1, 2], false, 0), index: 5, id: 9, toggle: false, ids: [9], anchor: 5 },
    { name: "the toggle modifier adds", from: sel([1], false, 0), index: 5, id: 9, toggle: true, ids: [1, 9], anchor: 5 },
    { name: "the toggle modifier removes", from: sel([1, 9], false, 0), index: 5, id: 9, toggle: true, ids: [1], anchor: 5 },
  ])("$name", ({ from, index, id, toggle, ids, anchor }) => {
    const next = clickSingle(from, index, id, toggle);
    expect([...next.ids].sort((a, b) => a - b)).toEqual(ids);
    expect(next.anchor).toBe(anchor);
    expect(next.all).toBe(false);
  });

  it.each([
    { name: "Shift replaces the selection by the range", from: sel([50], false, 2), toggle: false, ids: [10, 11, 12] },
    { name: "Shift with the toggle modifier adds the range", from: sel([50], false, 2), toggle: true, ids: [10, 11, 12, 50] },
    { name: "with all the range leaves the exclusions", from: sel([11, 60], true, 2), toggle: false, ids: [60] },
  ])("$name", ({ from, toggle, ids }) => {
    const next = clickRange(from, 4, [10, 11, 12], toggle);
    expect([...next.ids].sort((a, b) => a - b)).toEqual(ids);
    expect(next.anchor).toBe(2);
    expect(next.focus).toBe(4);
  });

  it("counts and sends “all but three” as exclusions", () => {
    const s = { ...selectAll(sel([])), ids: new Set([4, 5, 6]) };
    expect(selectedCount(s, 10_000)).toBe(9_997);
    expect(isSelected(s, 4)).toBe(false);
    expect(isSelected(s, 7)).toBe(true);
    expect(toBookSelection(s, query)).toEqual({ query, all: true, include: [], exclude: [4, 5, 6] });
    expect(toBookSelection(sel([3, 1]), query)).toEqual({ query, all: false, include: [3, 1], exclude: [] });
    expect(selectedCount(sel([], true), 0)).toBe(0);
  });

  it("select all and clear drop the anchor and keep the focus", () => {
    const s = { ...sel([1], false, 3), focus: 7 };
    expect(selectAll(s)).toMatchObject({ all: true, anchor: null, focus: 7 });
    expect(selectAll(s).ids.size).toBe(0);
    expect(clearSelection(selectAll(s))).toMatchObject({ all: false, anchor: null, focus: 7 });
  });

  it("trashed books leave the ids, also the exclusions of “all”", () => {
    expect([...withoutBooks(sel([1, 2, 3]), [2, 9]).ids]).toEqual([1, 3]);
    expect([...withoutBooks(sel([5], true), [5]).ids]).toEqual([]);
    const same = sel([1]);
    expect(withoutBooks(same, [8])).toBe(same);
    expect(EMPTY_SELECTION.ids.size).toBe(0);
  });

  it.each([
    { from: 3, to: 2003, slices: [[3, 1000], [1003, 1000], [2003, 1]] },
    { from: 0, to: 999, slices: [[0, 1000]] },
    { from: 10, to: 10, slices: [[10, 1]] },
  ])("ids of rows $from to $to are asked in slices of at most 1000", ({ from, to, slices }) => {
    expect(idSlices(from, to).map((s) => [s.offset, s.limit])).toEqual(slices);
  });

  it("a range over unloaded rows asks every slice at once; loaded rows need no call", async () => {
    const pending: { offset: number; limit: number; done: (ids: number[]) => void }[] = [];
    const fetchIds = vi.fn((offset: number, limit: number) => new Promise<number[]>((done) => pending.push({ offset, limit, done })));
    const result = rangeIds(2003, 3, () => null, fetchIds);
    await Promise.resolve();
    expect(pending.map((p) => [p.offset, p.limit])).toEqual([[3, 1000], [1003, 1000], [2003, 1]]);
    pending.forEach((p) => p.done(Array.from({ length: p.limit }, (_, i) => p.offset + i)));
    const ids = await result;
    expect(ids).toHaveLength(2001);
    expect(ids[0]).toBe(3);
    expect(ids[2000]).toBe(2003);
    const quick = await rangeIds(5, 2, (a, b) => Array.from({ length: b - a }, (_, i) => 100 + a + i), fetchIds);
    expect(quick).toEqual([102, 103, 104, 105]);
    expect(fetchIds).toHaveBeenCalledTimes(3);
  });
});

describe("zerez-changed sequence", () => {
  const added = (seq: number, ids: number[]) => ({ seq, changes: ids.map((id) => ({ id, kind: "added" })) });
  const ctx = { importRunning: false, listEmpty: false, listFits: false };

  type Step = { event: { seq: number; changes: { id: number; kind: string }[] }; ctx?: Partial<typeof ctx>; want: Record<string, unknown>; newCount: number };
  const steps: Step[] = [
    { event: added(41, [1]), want: { gap: false, reloadNow: false, reloadSoon: false, refreshFacets: true }, newCount: 1 },
    {
      event: added(42, Array.from({ length: 40 }, (_, i) => 100 + i)),
      ctx: { importRunning: true },
      want: { gap: false, reloadNow: false, refreshFacets: false, refreshTotals: true },
      newCount: 41,
    },
    { event: added(43, [7]), ctx: { listFits: true }, want: { reloadNow: false, reloadSoon: true }, newCount: 42 },
    { event: added(45, [8]), want: { gap: true, reloadNow: true, refreshFacets: true }, newCount: 0 },
    { event: added(46, [9]), ctx: { listEmpty: true }, want: { gap: false, reloadNow: true }, newCount: 0 },
    { event: added(47, [10]), want: { reloadNow: false }, newCount: 1 },
    { event: { seq: 48, changes: [{ id: 3, kind: "trashed" }, { id: 4, kind: "removed" }, { id: 5, kind: "edited" }] }, ctx: { importRunning: true }, want: { reloadNow: true, gone: [3, 4], refreshFacets: true }, newCount: 0 },
    { event: { seq: 49, changes: [{ id: 5, kind: "edited" }] }, want: { reloadNow: true, gone: [] }, newCount: 0 },
  ];

  it("additions in sequence are offered as new; a gap or another change rereads", () => {
    const f = new ChangeFollower();
    steps.forEach((s, i) => {
      const d = f.take(s.event, { ...ctx, ...s.ctx });
      expect(d, `step ${i}`).toMatchObject(s.want);
      expect(f.newCount, `step ${i}`).toBe(s.newCount);
    });
    expect(f.counter).toBe(steps.length);
  });

  it("“Show” hands over the new books; invalidation starts over without a gap", () => {
    const f = new ChangeFollower();
    f.take(added(1, [5, 6]), ctx);
    expect(f.shown()).toEqual([5, 6]);
    expect(f.newCount).toBe(0);
    f.take(added(2, [7]), ctx);
    f.reset();
    expect(f.newCount).toBe(0);
    expect(f.take(added(10, [8]), ctx).gap).toBe(false);
  });

  it("marks at most twelve new books on screen, by row order", () => {
    const onScreen = Array.from({ length: 30 }, (_, i) => ({ index: 29 - i, id: 500 + i }));
    const fresh = onScreen.map((r) => r.id).filter((id) => id % 2 === 0);
    const marked = booksToMark(fresh, onScreen);
    expect(marked).toHaveLength(12);
    expect(marked[0]).toBe(528);
    expect(booksToMark([1, 2], onScreen)).toEqual([]);
  });
});

describe("facets and totals", () => {
  const totals = (all: number, more: Partial<Totals> = {}): Totals => ({ all, favourites: 0, trash: 0, unread: 0, reading: 0, finished: 0, setAside: 0, ...more });
  const facets = (t: Totals) => ({ totals: t }) as unknown as Facets;

  it("requests within the delay merge into one read; 0 ms reads at once", async () => {
    vi.useFakeTimers();
    try {
      const read = vi.fn(async () => facets(totals(5, { zerezTotal: 5, comicsTotal: 2 })));
      const feed = new FacetsFeed(read, async () => totals(0), () => "book");
      feed.refreshFacets();
      feed.refreshFacets();
      vi.advanceTimersByTime(399);
      expect(read).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(read).toHaveBeenCalledTimes(1);
      feed.refreshFacets(0);
      expect(read).toHaveBeenCalledTimes(2);
      await vi.runAllTimersAsync();
      expect(feed.totals.get()).toEqual({ zerez: 5, comics: 2 });
    } finally {
      vi.useRealTimers();
    }
  });

  it("drops answers older than the newest applied one and answers for another space", async () => {
    const answers: ((f: Facets) => void)[] = [];
    let space: "book" | "comic" = "book";
    const feed = new FacetsFeed(() => new Promise<Facets>((r) => answers.push(r)), async () => totals(40), () => space);
    feed.refreshFacets(0);
    feed.refreshFacets(0);
    answers[1](facets(totals(2, { zerezTotal: 2 })));
    await Promise.resolve();
    answers[0](facets(totals(1, { zerezTotal: 1 })));
    await Promise.resolve();
    expect(feed.facets.get()?.facets.totals.all).toBe(2);
    feed.refreshFacets(0);
    space = "comic";
    answers[2](facets(totals(3)));
    await Promise.resolve();
    expect(feed.facets.get()?.facets.totals.all).toBe(2);
  });

  it("in the comics space the books count comes from zerezTotal or from a books totals read", async () => {
    const feed = new FacetsFeed(async () => facets(totals(12)), async (s) => totals(s === "book" ? 300 : 12), () => "comic");
    feed.refreshFacets(0);
    await new Promise((r) => setTimeout(r, 0));
    expect(feed.totals.get()).toEqual({ zerez: 300, comics: 12 });
  });
});
