import { beforeEach, describe, expect, it, vi } from "vitest";
import { createBrowse } from "../../src/library/browse";
import type { LibraryApi } from "../../src/library/api";
import type { BookQuery, BookRow, Facets } from "../../src/library/types";

const row = (id: number): BookRow =>
  ({ id, title: `Book ${id}`, authors: [], formats: ["epub"], readable: true, size: 1, favourite: false, status: "unread", addedAt: "", coverCrop: true, languages: [], kind: "book" }) as BookRow;

/** A back end of `total` books whose window answers wait for `release`. */
function fakeApi(total = 500) {
  const windows: { query: BookQuery; offset: number; limit: number; done: () => void }[] = [];
  const events: { changed?: (e: unknown) => void } = {};
  const api = {
    zerezWindow: vi.fn(
      (query: BookQuery, offset: number, limit: number) =>
        new Promise((resolve) => {
          const rows = Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) => row(offset + i + 1));
          windows.push({ query, offset, limit, done: () => resolve({ count: total, rows }) });
        }),
    ),
    zerezIds: vi.fn(async () => []),
    zerezFacets: vi.fn(async () => ({ totals: { all: total } }) as unknown as Facets),
    zerezTotals: vi.fn(async () => ({ all: total })),
    onZerezChanged: vi.fn(async (h: (e: unknown) => void) => ((events.changed = h), () => {})),
    onLibraryInvalidated: vi.fn(async () => () => {}),
    onImportProgress: vi.fn(async () => () => {}),
    libraryImportStatus: vi.fn(async () => ({ state: "idle" })),
  } as unknown as LibraryApi;
  const release = async () => {
    for (let round = 0; round < 4; round++) {
      windows.splice(0).forEach((w) => w.done());
      for (let i = 0; i < 5; i++) await Promise.resolve();
    }
  };
  const lastQuery = () => (api.zerezWindow as ReturnType<typeof vi.fn>).mock.calls.at(-1)?.[0] as BookQuery;
  return { api, release, lastQuery, events, windows };
}

async function opened(total = 500) {
  const be = fakeApi(total);
  const b = createBrowse(be.api);
  b.start();
  b.openLibrary({ uid: "lib", path: "/lib", keepInOrder: true, readOnly: false });
  await be.release();
  return { b, ...be };
}

beforeEach(() => localStorage.clear());

describe("browsing", () => {
  it("keeps the selection when only the order changes and clears it when a filter changes", async () => {
    const { b, release } = await opened();
    b.selection.set({ all: false, ids: new Set(Array.from({ length: 50 }, (_, i) => i + 1)), anchor: 3, focus: 3 });
    b.setSort("title");
    await release();
    expect(b.selection.get().ids.size).toBe(50);
    expect(b.selection.get()).toMatchObject({ anchor: null, focus: null });
    b.toggleChip({ kind: "format", value: "pdf", label: "PDF" });
    await release();
    expect(b.selection.get().ids.size).toBe(0);
  });

  it("a search on a series searches the whole space until “This section” is chosen", async () => {
    vi.useFakeTimers();
    try {
      const { b, release, lastQuery } = await opened();
      b.goTo({ kind: "series", id: 7, name: "Oz" });
      await release();
      expect(lastQuery().filters).toEqual([{ kind: "series", value: 7 }]);
      b.setSearch("wiz");
      expect(b.view.get().search).toBe("wiz");
      expect(b.view.get().applied).toBe("");
      vi.advanceTimersByTime(150);
      expect(b.view.get().applied).toBe("wiz");
      await release();
      expect(lastQuery()).toMatchObject({ filters: [], search: "wiz" });
      b.setSearchSection(true);
      await release();
      expect(lastQuery()).toMatchObject({ filters: [{ kind: "series", value: 7 }], search: "wiz" });
      b.setSearch("");
      expect(b.view.get().applied).toBe("");
    } finally {
      vi.useRealTimers();
    }
  });

  it("the settled view, and so the title, waits until the new query's rows are in", async () => {
    const { b, release } = await opened();
    b.goTo({ kind: "favourites" });
    expect(b.settled.get().place.kind).toBe("all");
    await release();
    expect(b.settled.get().place.kind).toBe("favourites");
    b.goTo({ kind: "stats" });
    expect(b.settled.get().place.kind).toBe("stats");
  });

  it("going to the place already shown without a search changes nothing; another place clears search and selection", async () => {
    const { b, release, api } = await opened();
    const calls = (api.zerezWindow as ReturnType<typeof vi.fn>).mock.calls.length;
    b.selection.set({ all: true, ids: new Set([4]), anchor: null, focus: 2 });
    b.goTo({ kind: "all" });
    expect((api.zerezWindow as ReturnType<typeof vi.fn>).mock.calls.length).toBe(calls);
    expect(b.selection.get().all).toBe(true);
    b.goTo({ kind: "trash" });
    await release();
    expect(b.selection.get().all).toBe(false);
    expect(b.bookSelection().query.trash).toBe(true);
  });

  it("switching space takes the mode from the layout memory of the library", async () => {
    localStorage.setItem("zolvabooks.library.modes", JSON.stringify({ "lib:comic": "list" }));
    const { b, release, lastQuery } = await opened();
    b.view.patch({ details: true });
    b.switchSpace("comic");
    await release();
    expect(b.view.get()).toMatchObject({ space: "comic", mode: "list", details: false });
    expect(lastQuery().kind).toBe("comic");
  });

  it("follows zerez-changed: trashed books leave the selection, additions count, a gap rereads", async () => {
    const { b, release, events, api } = await opened(2000);
    b.selection.set({ all: false, ids: new Set([3, 4]), anchor: 2, focus: 2 });
    const reads = () => (api.zerezWindow as ReturnType<typeof vi.fn>).mock.calls.length;
    const counter = b.changeCounter.get();
    events.changed!({ seq: 10, changes: [{ id: 4, kind: "trashed" }] });
    expect([...b.selection.get().ids]).toEqual([3]);
    const before = reads();
    await release();
    events.changed!({ seq: 11, changes: Array.from({ length: 40 }, (_, i) => ({ id: 5000 + i, kind: "added" })) });
    expect(b.newBooks.get().count).toBe(40);
    expect(reads()).toBe(before);
    events.changed!({ seq: 13, changes: [{ id: 6000, kind: "added" }] });
    expect(b.newBooks.get().count).toBe(0);
    expect(reads()).toBe(before + 1);
    expect(b.changeCounter.get()).toBe(counter + 3);
  });
});
