import { beforeEach, describe, expect, it } from "vitest";
import { createViewStore, DEFAULT_VIEW, modeFor, readStoredView, rememberMode, withoutRatings, type ViewState } from "../../src/library/view";
import { buildQuery, queryKey, type QueryView } from "../../src/library/query";
import type { Chip, Place } from "../../src/library/place";

beforeEach(() => localStorage.clear());

describe("view store record", () => {
  const cases: { name: string; stored: unknown; ratings?: boolean; want: Partial<ViewState>; migrated?: boolean }[] = [
    { name: "nothing stored", stored: null, want: { sort: "custom", mode: "shelf", size: "m", sidebar: true, space: "book" } },
    { name: "not an object", stored: [1, 2], want: { sort: "custom", mode: "shelf" } },
    {
      name: "valid values are kept",
      stored: { space: "comic", comicsViewMode: "issues", sort: "author", reverse: true, mode: "list", size: "xl", details: true, sidebar: false, shelf: true, treeShowFilenames: true, sortV: 2 },
      want: { space: "comic", comicsViewMode: "issues", sort: "author", reverse: true, mode: "list", size: "xl", details: true, sidebar: false, shelf: true, treeShowFilenames: true },
    },
    {
      name: "invalid values fall back one by one",
      stored: { space: "magazine", sort: "colour", mode: "wall", size: "xxl", details: "yes", sidebar: 0, reverse: "true", sortV: 2 },
      want: { space: "book", sort: "custom", mode: "shelf", size: "m", details: false, sidebar: true, reverse: false },
    },
    { name: "rating while ratings are hidden", stored: { sort: "rating", reverse: true, sortV: 2 }, want: { sort: "custom", reverse: false } },
    { name: "rating while ratings are shown", stored: { sort: "rating", reverse: true, sortV: 2 }, ratings: true, want: { sort: "rating", reverse: true } },
    { name: "old default title sort", stored: { sort: "title", reverse: false }, want: { sort: "custom" }, migrated: true },
    { name: "old reversed title sort stays", stored: { sort: "title", reverse: true, sortV: 1 }, want: { sort: "title", reverse: true } },
    { name: "new title sort stays", stored: { sort: "title", reverse: false, sortV: 2 }, want: { sort: "title" } },
  ];
  it.each(cases)("$name", ({ stored, ratings, want, migrated }) => {
    const got = readStoredView(stored, ratings ?? false);
    expect(got.view).toMatchObject(want);
    expect(got.migrated).toBe(migrated ?? false);
    expect(got.view.place).toEqual({ kind: "all" });
    expect(got.view.chips).toEqual([]);
  });

  it("writes the migrated record back with the new sort version, and writes only the stored part", () => {
    localStorage.setItem("zolvabooks.library.view", JSON.stringify({ sort: "title", mode: "grid" }));
    const store = createViewStore(false);
    expect(JSON.parse(localStorage.getItem("zolvabooks.library.view")!)).toMatchObject({ sort: "custom", mode: "grid", sortV: 2 });
    localStorage.setItem("zolvabooks.library.view", "sentinel");
    store.patch({ search: "dune", applied: "dune", place: { kind: "trash" } });
    expect(localStorage.getItem("zolvabooks.library.view")).toBe("sentinel");
    store.patch({ mode: "list" });
    const written = JSON.parse(localStorage.getItem("zolvabooks.library.view")!);
    expect(written).toMatchObject({ mode: "list", sortV: 2 });
    expect(Object.keys(written).sort()).toEqual(
      ["details", "comicsViewMode", "lastNonTreeMode", "mode", "reverse", "shelf", "sidebar", "size", "sort", "sortV", "space", "treeShowFilenames"].sort(),
    );
  });

  it("drops rating sort and rating chips while ratings are hidden", () => {
    const chips: Chip[] = [
      { kind: "rating", value: 8, label: "4+" },
      { kind: "tag", value: 3, label: "Poetry" },
    ];
    const v = withoutRatings({ ...DEFAULT_VIEW, sort: "rating", reverse: true, chips });
    expect(v.sort).toBe("custom");
    expect(v.reverse).toBe(false);
    expect(v.chips.map((c) => c.kind)).toEqual(["tag"]);
    const plain = { ...DEFAULT_VIEW };
    expect(withoutRatings(plain)).toBe(plain);
  });
});

describe("layout memory", () => {
  it("keeps 100 entries and drops the oldest first", () => {
    for (let i = 0; i < 101; i++) rememberMode({ uid: `lib${i}` }, "book", "grid");
    const modes = JSON.parse(localStorage.getItem("zolvabooks.library.modes")!);
    expect(Object.keys(modes)).toHaveLength(100);
    expect(modes["lib0:book"]).toBeUndefined();
    expect(modes["lib100:book"]).toBe("grid");
  });

  it("rewriting an entry makes it the newest", () => {
    rememberMode({ uid: "a" }, "book", "grid");
    rememberMode({ uid: "b" }, "book", "grid");
    rememberMode({ uid: "a" }, "book", "list");
    expect(Object.keys(JSON.parse(localStorage.getItem("zolvabooks.library.modes")!))).toEqual(["b:book", "a:book"]);
  });

  it.each([
    { lib: { uid: "x", keepInOrder: false }, want: "tree" },
    { lib: { uid: "x", keepInOrder: true }, want: "grid" },
    { lib: { path: "/books" }, want: "grid" },
  ])("a library without an entry gets $want", ({ lib, want }) => {
    expect(modeFor(lib, "comic", "grid")).toBe(want);
  });

  it("falls back to the path when the library has no uid, and survives broken storage", () => {
    rememberMode({ path: "/books" }, "comic", "list");
    expect(modeFor({ path: "/books" }, "comic", "shelf")).toBe("list");
    localStorage.setItem("zolvabooks.library.modes", "{broken");
    expect(modeFor({ path: "/books" }, "comic", "shelf")).toBe("shelf");
  });
});

describe("query from the view", () => {
  const series: Place = { kind: "series", id: 7, name: "Oz" };
  const a1: Chip = { kind: "author", value: 1, label: "Baum" };
  const a2: Chip = { kind: "author", value: 2, label: "Verne" };
  const epub: Chip = { kind: "format", value: "epub", label: "EPUB" };
  const base: QueryView = { space: "book", place: { kind: "all" }, chips: [], applied: "", sort: "custom", reverse: false, searchSection: false };

  const cases: { name: string; view: Partial<QueryView>; filters: unknown[]; search?: string; trash?: boolean }[] = [
    { name: "all books", view: {}, filters: [] },
    { name: "a series place", view: { place: series }, filters: [{ kind: "series", value: 7 }] },
    { name: "a search on a series place searches the whole space", view: { place: series, applied: "  wizard " }, filters: [], search: "wizard" },
    { name: "“This section” keeps the series", view: { place: series, applied: "wizard", searchSection: true }, filters: [{ kind: "series", value: 7 }], search: "wizard" },
    { name: "blank search is no search", view: { place: series, applied: "   " }, filters: [{ kind: "series", value: 7 }] },
    {
      name: "two author chips and a format chip",
      view: { chips: [a1, epub, a2] },
      filters: [{ kind: "any", value: [{ kind: "author", value: 1 }, { kind: "author", value: 2 }] }, { kind: "format", value: "epub" }],
    },
    { name: "a chip equal to the place's filter adds nothing", view: { place: { kind: "author", id: 1, name: "Baum" }, chips: [a1] }, filters: [{ kind: "author", value: 1 }] },
    { name: "repeated chips count once", view: { chips: [a1, a1, epub] }, filters: [{ kind: "author", value: 1 }, { kind: "format", value: "epub" }] },
    { name: "the place's filter comes first", view: { place: { kind: "favourites" }, chips: [epub] }, filters: [{ kind: "favourite", value: null }, { kind: "format", value: "epub" }] },
    {
      name: "status, missing, rating and duplicates chips",
      view: { chips: [{ kind: "status", value: "reading", label: "" }, { kind: "missing", value: "cover", label: "" }, { kind: "rating", value: 8, label: "" }, { kind: "duplicates", value: null, label: "" }] },
      filters: [{ kind: "status", value: "reading" }, { kind: "missing", value: "cover" }, { kind: "min_rating", value: 8 }, { kind: "duplicates", value: null }],
    },
    { name: "the Trash", view: { place: { kind: "trash" } }, filters: [], trash: true },
    { name: "a language place with no language", view: { place: { kind: "language", value: "" } }, filters: [{ kind: "language", value: "" }] },
  ];
  it.each(cases)("$name", ({ view, filters, search, trash }) => {
    const q = buildQuery({ ...base, ...view });
    expect(q.filters).toEqual(filters);
    expect(q.search).toBe(search);
    expect("search" in q).toBe(search !== undefined);
    expect(q.trash).toBe(trash ?? false);
    expect(q.kind).toBe("book");
  });

  it("keys equal queries equally and tell sort, reverse, space and search apart", () => {
    const key = queryKey(buildQuery(base));
    expect(queryKey(buildQuery({ ...base }))).toBe(key);
    expect(queryKey({ trash: false, filters: [], sort: "custom", reverse: false })).toBe(key);
    for (const change of [{ sort: "title" as const }, { reverse: true }, { space: "comic" as const }, { applied: "x" }]) {
      expect(queryKey(buildQuery({ ...base, ...change }))).not.toBe(key);
    }
  });
});
