import { describe, expect, it } from "vitest";
import { BookPager, MAX_PAGES, PAGE_SIZE } from "../../src/library/pager";
import type { BookQuery, BookRow, BookWindow } from "../../src/library/types";
import { CommandError } from "../../src/runtime/command";

const q = (sort: BookQuery["sort"] = "custom"): BookQuery => ({ kind: "book", trash: false, filters: [], sort, reverse: false });

const row = (i: number): BookRow =>
  ({ id: 1000 + i, title: `Book ${i}`, authors: [], formats: ["epub"], readable: true, size: 1, favourite: false, status: "unread", addedAt: "", coverCrop: true, languages: [], kind: "book" }) as BookRow;

/** A back end whose answers the test releases by hand. */
function backEnd(total: number) {
  const calls: { offset: number; limit: number; sort: string; resolve: () => void; reject: (e: unknown) => void }[] = [];
  const fetch = (query: BookQuery, offset: number, limit: number) =>
    new Promise<BookWindow>((res, rej) => {
      const rows = Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, k) => row(offset + k));
      calls.push({ offset, limit, sort: query.sort, resolve: () => res({ count: total, rows }), reject: rej });
    });
  const flush = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  const answerAll = async () => {
    let pending = calls.splice(0);
    while (pending.length) {
      pending.forEach((c) => c.resolve());
      await flush();
      pending = calls.splice(0);
    }
  };
  return { calls, fetch, flush, answerAll };
}

describe("book pager", () => {
  it("reads the first page of a new query and takes the count from it", async () => {
    const be = backEnd(1234);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    expect(pager.state.get().loading).toBe(true);
    expect(be.calls.map((c) => [c.offset, c.limit])).toEqual([[0, 200]]);
    await be.answerAll();
    expect(pager.state.get()).toMatchObject({ count: 1234, loading: false, error: null });
    expect(pager.rowAt(0)?.id).toBe(1000);
    expect(pager.rowAt(199)?.id).toBe(1199);
    expect(pager.rowAt(200)).toBeUndefined();
  });

  it("the same query by key does nothing; another sort starts over", async () => {
    const be = backEnd(500);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    pager.setQuery({ ...q(), filters: [] });
    expect(be.calls).toHaveLength(0);
    pager.setQuery(q("title"));
    expect(be.calls.map((c) => c.sort)).toEqual(["title"]);
  });

  const ensureCases = [
    { name: "a range inside page 0", range: [10, 150], asks: [] },
    { name: "a range over pages 1 and 2", range: [250, 450], asks: [200, 400] },
    { name: "a range past the end asks only up to the count", range: [900, 1400], asks: [800, 1000] },
    { name: "the last row, 1099, is on page 5", range: [1099, 1100], asks: [1000] },
    { name: "rows past the count ask nothing", range: [1100, 1300], asks: [] },
  ];
  it.each(ensureCases)("ensure: $name", async ({ range, asks }) => {
    const be = backEnd(1100);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    pager.ensure(range[0], range[1]);
    expect(be.calls.map((c) => c.offset)).toEqual(asks);
    pager.ensure(range[0], range[1]);
    expect(be.calls.map((c) => c.offset)).toEqual(asks);
  });

  it("keeps at most ten pages and never drops a visible one", async () => {
    const be = backEnd(100_000);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    for (let p = 1; p <= 14; p++) {
      pager.ensure(p * PAGE_SIZE, (p + 1) * PAGE_SIZE);
      await be.answerAll();
    }
    expect(pager.heldPages.length).toBeLessThanOrEqual(MAX_PAGES);
    expect(pager.heldPages).toContain(14);
    expect(pager.heldPages).not.toContain(0);
    // A wide visible range keeps all of its pages even beyond ten.
    pager.ensure(0, 12 * PAGE_SIZE);
    await be.answerAll();
    for (let p = 0; p < 12; p++) expect(pager.heldPages).toContain(p);
  });

  it("a visited page becomes the most recently used one", async () => {
    const be = backEnd(100_000);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    for (let p = 1; p <= 9; p++) {
      pager.ensure(p * PAGE_SIZE, (p + 1) * PAGE_SIZE);
      await be.answerAll();
    }
    pager.ensure(0, 10);
    pager.ensure(10 * PAGE_SIZE, 11 * PAGE_SIZE);
    await be.answerAll();
    expect(pager.heldPages).toContain(0);
    expect(pager.heldPages).not.toContain(1);
  });

  it("asks a few pages at a time; pages scrolled past before their turn are never asked, a waited row is", async () => {
    const be = backEnd(100_000);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    pager.ensure(250, 450);
    expect(be.calls.map((c) => c.offset)).toEqual([200, 400]);
    pager.ensure(1000, 1100);
    pager.ensure(3000, 3300);
    const waited = pager.waitRow(9000);
    expect(be.calls).toHaveLength(2);
    be.calls.splice(0).forEach((c) => c.resolve());
    await be.flush();
    expect(be.calls.map((c) => c.offset).sort()).toEqual([3000, 3200]);
    await be.answerAll();
    expect((await waited)?.id).toBe(10_000);
    expect(pager.rowAt(1000)).toBeUndefined();
    expect(pager.rowAt(3299)?.id).toBe(4299);
  });

  it("a failed page frees its place for the pages in view and is not asked again", async () => {
    const be = backEnd(100_000);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    pager.ensure(250, 450);
    pager.ensure(250, 650);
    be.calls.shift()!.reject({ code: "internal", message: "disk" });
    await be.flush();
    expect(pager.state.get().error?.message).toBe("disk");
    expect(be.calls.map((c) => c.offset)).toEqual([400, 600]);
    await be.answerAll();
    pager.ensure(250, 650);
    expect(be.calls).toHaveLength(0);
  });

  it("answers of an older query are dropped", async () => {
    const be = backEnd(900);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    const old = be.calls.splice(0);
    pager.setQuery(q("title"));
    old[0].resolve();
    await be.flush();
    expect(pager.rowAt(0)).toBeUndefined();
    expect(pager.state.get().loading).toBe(true);
    await be.answerAll();
    expect(pager.state.get()).toMatchObject({ loading: false, count: 900 });
  });

  it("rereading covers the whole visible range at once and loads what came into view meanwhile", async () => {
    const be = backEnd(5000);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    pager.ensure(300, 700);
    await be.answerAll();
    pager.invalidate();
    expect(be.calls.map((c) => c.offset)).toEqual([200, 400, 600]);
    pager.ensure(1000, 1300); // ignored while loading, remembered as the visible range
    expect(be.calls).toHaveLength(3);
    be.calls.splice(0).forEach((c) => c.resolve());
    await be.flush();
    expect(be.calls.map((c) => c.offset)).toEqual([1000, 1200]);
  });

  it("a failing reread keeps the rows and the error; library_not_open is no error", async () => {
    const be = backEnd(300);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    pager.invalidate();
    be.calls.shift()!.reject({ code: "invalid_request", message: "search too long" });
    await be.flush();
    expect(pager.state.get().error).toBeInstanceOf(CommandError);
    expect(pager.state.get().error?.message).toBe("search too long");
    expect(pager.rowAt(5)?.id).toBe(1005);
    pager.invalidate();
    be.calls.shift()!.reject({ code: "internal", message: "no library", detail: "library_not_open" });
    await be.flush();
    expect(pager.state.get()).toMatchObject({ loading: false, error: null });
  });

  it("waiting for a row loads its page; past the end or after a new query it resolves with nothing", async () => {
    const be = backEnd(700);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    const wanted = pager.waitRow(650);
    await be.flush();
    expect(be.calls.map((c) => c.offset)).toEqual([600]);
    await be.answerAll();
    expect((await wanted)?.id).toBe(1650);
    expect(await pager.waitRow(700)).toBeUndefined();
    const stale = pager.waitRow(450);
    pager.setQuery(q("title"));
    expect(await stale).toBeUndefined();
  });

  it.each([
    { name: "forwards", ids: [1002, 1003], to: 6, order: [0, 1, 4, 5, 2, 3, 6, 7], first: 4 },
    { name: "backwards", ids: [1005], to: 1, order: [0, 5, 1, 2, 3, 4, 6, 7], first: 1 },
    { name: "scattered books to the end", ids: [1001, 1004], to: 8, order: [0, 2, 3, 5, 6, 7, 1, 4], first: 6 },
  ])("moves rows in place: $name", async ({ ids, to, order, first }) => {
    const be = backEnd(8);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    const v = pager.state.get().version;
    expect(pager.moveRows(ids, to)).toBe(first);
    expect(Array.from({ length: 8 }, (_, i) => pager.rowAt(i)!.id - 1000)).toEqual(order);
    expect(pager.state.get().version).toBe(v + 1);
  });

  it("a move touching rows that are not loaded is refused", async () => {
    const be = backEnd(1000);
    const pager = new BookPager(be.fetch);
    pager.setQuery(q());
    await be.answerAll();
    expect(pager.moveRows([1003], 700)).toBeNull();
    expect(pager.moveRows([4242], 2)).toBeNull();
  });
});
