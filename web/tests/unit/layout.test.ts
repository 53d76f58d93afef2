import { describe, expect, it } from "vitest";
import { geometry, shelfFactor, stepSize } from "../../src/library/geometry";
import { slotRows } from "../../src/library/slots";
import { allFolderKeys, buildTree, defaultExpanded, flattenTree, markWords, pathParts } from "../../src/library/tree";
import { autoAction, gateSheet, knownLibraries, onceKey } from "../../src/library/gate";
import type { BookRow } from "../../src/library/types";
import type { LibraryStatus } from "../../src/runtime/libraryStatus";

describe("layout geometry", () => {
  it.each([
    { name: "grid, 1000 px, size m", mode: "grid" as const, width: 1000, size: "m" as const, scale: "compact" as const, columns: 6, cardHeight: 272, rowHeight: 294 },
    { name: "grid, narrower than one card", mode: "grid" as const, width: 100, size: "xl" as const, scale: "compact" as const, columns: 1, cardHeight: 380, rowHeight: 402 },
    { name: "shelf, 1000 px, size m", mode: "shelf" as const, width: 1000, size: "m" as const, scale: "normal" as const, columns: 6, cardHeight: 192, rowHeight: 20 + 192 + 44 },
    { name: "shelf, size s", mode: "shelf" as const, width: 1280, size: "s" as const, scale: "normal" as const, columns: 11, cardHeight: 144, rowHeight: 20 + 144 + 44 },
    { name: "list, compact", mode: "list" as const, width: 1000, size: "m" as const, scale: "compact" as const, columns: 1, cardHeight: 32, rowHeight: 32 },
    { name: "list, large", mode: "list" as const, width: 1000, size: "m" as const, scale: "large" as const, columns: 1, cardHeight: 40, rowHeight: 40 },
    { name: "tree, no scale known", mode: "tree" as const, width: 1000, size: "m" as const, scale: undefined, columns: 1, cardHeight: 40, rowHeight: 40 },
  ])("$name", ({ mode, width, size, scale, columns, cardHeight, rowHeight }) => {
    const g = geometry(mode, width, size, scale);
    expect([g.columns, g.cardHeight, g.rowHeight]).toEqual([columns, cardHeight, rowHeight]);
  });

  it("list headers follow the scale", () => {
    expect(geometry("list", 900, "m", "compact").headerHeight).toBe(28);
    expect(geometry("list", 900, "m", "normal").headerHeight).toBe(30);
    expect(geometry("list", 900, "m", "large").headerHeight).toBe(32);
  });

  it("picks the shelf factor from id and title, and steps the cover sizes", () => {
    const n = Math.imul(2, 2654435761) >>> 0;
    expect(shelfFactor(2, "")).toBe([0.935, 0.948, 0.96, 0.972, 0.984, 0.992, 1][n % 7]);
    expect(shelfFactor(7, "Emma")).toBe(shelfFactor(7, "Emma"));
    expect(new Set(Array.from({ length: 50 }, (_, i) => shelfFactor(i, "T"))).size).toBeGreaterThan(3);
    expect(stepSize("m", true)).toBe("l");
    expect(stepSize("xl", true)).toBeNull();
    expect(stepSize("s", false)).toBeNull();
  });
});

const book = (id: number, relPath: string, more: Partial<BookRow> = {}): BookRow =>
  ({ id, title: `Book ${id}`, authors: [], formats: ["epub"], readable: true, size: 100, favourite: false, status: "unread", addedAt: "2024-01-01T00:00:00Z", coverCrop: true, languages: [], kind: "book", relPath, ...more }) as BookRow;

describe("folder tree", () => {
  it.each([
    { path: "A/B/c.epub", folders: ["A", "B"], file: "c.epub" },
    { path: "./A\\B\\c.epub", folders: ["A", "B"], file: "c.epub" },
    { path: "/A//./B/../C/d.pdf", folders: ["A", "C"], file: "d.pdf" },
    { path: "solo.epub", folders: [], file: "solo.epub" },
    { path: "A/B/", folders: ["A"], file: "B" },
  ])("splits $path", ({ path, folders, file }) => {
    expect(pathParts(path)).toEqual({ folders, file });
  });

  it("merges folders that differ only in case and keeps the first spelling", () => {
    const root = buildTree([book(1, "A/B/one.epub"), book(2, "a/b/two.epub"), book(1, "A/B/one.epub")], "title", false);
    expect(root.folders.map((f) => f.name)).toEqual(["A"]);
    expect(root.folders[0].folders.map((f) => f.name)).toEqual(["B"]);
    expect(root.folders[0].folders[0].books.map((b) => b.id)).toEqual([1, 2]);
    expect(root.folders[0].total).toBe(2);
    expect(root.folders[0].size).toBe(200);
  });

  it("orders folders by name numerically, by the newest book for the date sorts, and reverses", () => {
    const rows = [book(1, "Vol 10/a.epub", { addedAt: "2024-05-01T00:00:00Z" }), book(2, "vol 9/b.epub", { addedAt: "2024-01-01T00:00:00Z" }), book(3, "Äpfel/c.epub", { addedAt: "2024-03-01T00:00:00Z" })];
    expect(buildTree(rows, "title", false).folders.map((f) => f.name)).toEqual(["Äpfel", "vol 9", "Vol 10"]);
    expect(buildTree(rows, "title", true).folders.map((f) => f.name)).toEqual(["Vol 10", "vol 9", "Äpfel"]);
    expect(buildTree(rows, "added", false).folders.map((f) => f.name)).toEqual(["Vol 10", "Äpfel", "vol 9"]);
  });

  it("books of one numbered series go by number; otherwise title sort goes by title, other sorts keep the query order", () => {
    const series = (id: number, index: number, title: string) => book(id, `S/${id}.epub`, { title, series: { id: 5, name: "S", index } });
    const rows = [series(1, 3, "C"), series(2, 1, "Z"), series(3, 2, "A")];
    expect(buildTree(rows, "custom", false).folders[0].books.map((b) => b.id)).toEqual([2, 3, 1]);
    const plain = [book(1, "F/x.epub", { title: "b" }), book(2, "F/y.epub", { title: "a" })];
    expect(buildTree(plain, "title", false).folders[0].books.map((b) => b.id)).toEqual([2, 1]);
    expect(buildTree(plain, "author", false).folders[0].books.map((b) => b.id)).toEqual([1, 2]);
  });

  it("flattens folders first, then books, and opens the first folders by default", () => {
    const rows = [book(1, "Top/Only/Deep/x.epub"), book(2, "Second/y.epub"), book(3, "loose.epub"), book(4, "Hollow/Inner/Leaf/z.epub")];
    const root = buildTree(rows, "title", false);
    const open = defaultExpanded(root);
    // Hollow and Top hold no book and one bookless subfolder: the first rule skips them, the second follows them down.
    expect([...open].sort()).toEqual(["hollow", "hollow/inner", "hollow/inner/leaf", "second", "top", "top/only", "top/only/deep"]);
    const flat = flattenTree(root, (f) => open.has(f.key));
    expect(flat.map((r) => (r.kind === "folder" ? r.folder.name : r.book.id))).toEqual(["Hollow", "Inner", "Leaf", 4, "Second", 2, "Top", "Only", "Deep", 1, 3]);
    expect(flat[flat.length - 1]).toMatchObject({ kind: "book", depth: 0 });
    const closed = flattenTree(root, () => false);
    expect(closed.map((r) => (r.kind === "folder" ? r.folder.name : r.book.id))).toEqual(["Hollow", "Second", "Top", 3]);
    expect(allFolderKeys(root).size).toBe(7);
  });

  it("marks search words of two characters or more, longest first", () => {
    expect(markWords("a of Baskervilles the")).toEqual(["Baskervilles", "the", "of"]);
  });
});

describe("library gate", () => {
  const s = (over: Partial<LibraryStatus>): LibraryStatus => ({ phase: "open", path: "/l", ...over });
  it.each([
    { status: null, adoption: null, failure: null, want: "opening" },
    { status: null, adoption: null, failure: new Error("x"), want: "failed" },
    { status: s({}), adoption: null, failure: null, want: "library" },
    { status: s({ readOnly: "damaged" }), adoption: null, failure: null, want: "damaged" },
    { status: s({ phase: "needs_setup", isCalibre: true }), adoption: null, failure: null, want: "calibre" },
    { status: s({ phase: "needs_setup", canCreate: true, isDefault: true }), adoption: null, failure: null, want: "opening" },
    { status: s({ phase: "needs_setup", canCreate: false }), adoption: null, failure: null, want: "adopt-folder" },
    { status: s({ phase: "needs_setup", canCreate: true }), adoption: null, failure: null, want: "create" },
    { status: s({ phase: "needs_setup", canCreate: false }), adoption: { phase: "running" }, failure: null, want: "adoption" },
    { status: s({ phase: "locked" }), adoption: null, failure: null, want: "locked" },
    { status: s({ phase: "missing" }), adoption: null, failure: null, want: "missing" },
    { status: s({ phase: "failed" }), adoption: null, failure: null, want: "failed" },
  ])("$want for $status.phase", ({ status, adoption, failure, want }) => {
    expect(gateSheet(status, adoption, failure)).toBe(want);
  });

  it("runs its automatic actions once per phase, path and names flag", () => {
    expect(autoAction(s({ phase: "needs_setup", canCreate: true, isDefault: true }))).toBe("create-default");
    expect(autoAction(s({ hasFallbackNames: false }))).toBe("fallback-names");
    expect(autoAction(s({ hasFallbackNames: false, readOnly: "requested" }))).toBeNull();
    expect(autoAction(s({ hasFallbackNames: true }))).toBeNull();
    expect(onceKey(s({ hasFallbackNames: false }))).toBe("open|/l|false");
  });

  it("lists the open library first and each known one once", () => {
    expect(knownLibraries("C:\\Books", ["c:/books/", "D:\\Other", "/home/me/Lib", "/home/me/Lib/", "/home/me/lib"])).toEqual(["C:\\Books", "D:\\Other", "/home/me/Lib", "/home/me/lib"]);
  });
});

import { classifyDrop, extensionOf } from "../../src/library/drop";

describe("drops on the window", () => {
  const formats = ["epub", "fb2", "fb2.zip", "pdf", "cbz"];
  it.each([
    { name: "two JPEG files", paths: ["/a/one.JPG", "/a/two.jpeg"], want: { kind: "pictures" } },
    { name: "two JPEG files and an EPUB", paths: ["/a/one.jpg", "/a/two.jpg", "/b/c.epub"], want: { kind: "books", books: 1, folders: 0, others: 2, total: 3 } },
    { name: "a DOCX and a RAR", paths: ["/d/letter.docx", "C:\\x\\archive.RAR"], want: { kind: "none", files: 2, extensions: [".docx", ".rar"] } },
    { name: "a folder and a book", paths: ["/home/me/Books", "/x/y.fb2.zip"], want: { kind: "books", books: 1, folders: 1, others: 0, total: 2 } },
    { name: "a hidden file has no extension, so it counts as a folder", paths: ["/x/.hidden"], want: { kind: "books", books: 0, folders: 1, others: 0, total: 1 } },
  ])("$name", ({ paths, want }) => {
    expect(classifyDrop(paths, formats)).toEqual(want);
  });

  it("without known formats every drop counts as books", () => {
    expect(classifyDrop(["/a/letter.docx"], [])).toMatchObject({ kind: "books", books: 1 });
    expect(extensionOf("/a/b.tar.gz")).toBe("gz");
    expect(extensionOf("/a/folder/")).toBeNull();
  });
});

describe("row slots", () => {
  const slotOf = (slots: (number | null)[], row: number) => slots.indexOf(row);

  it.each([
    { name: "scrolling down by one row", from: [10, 17], to: [11, 18] },
    { name: "scrolling up by two rows", from: [10, 17], to: [8, 15] },
    { name: "fewer rows drawn after the step", from: [10, 17], to: [11, 16] },
    { name: "more rows drawn after the step", from: [10, 15], to: [10, 17] },
  ])("$name: every row still drawn keeps its slot", ({ from, to }) => {
    const before = slotRows(from[0], from[1], 8);
    const after = slotRows(to[0], to[1], 8);
    for (let r = Math.max(from[0], to[0]); r <= Math.min(from[1], to[1]); r++) expect(slotOf(after, r)).toBe(slotOf(before, r));
  });

  it("scrolling one row moves only the row that left into the slot of the row that came", () => {
    const before = slotRows(10, 17, 8);
    const after = slotRows(11, 18, 8);
    expect(slotOf(after, 18)).toBe(slotOf(before, 10));
    expect(after.filter((r, i) => r !== before[i])).toEqual([18]);
  });

  it.each([
    { name: "a jump far away", first: 5000, last: 5006, slots: 8 },
    { name: "rows filling every slot", first: 3, last: 10, slots: 8 },
    { name: "the top of the list", first: 0, last: 2, slots: 8 },
  ])("$name: each drawn row is in exactly one slot", ({ first, last, slots }) => {
    const out = slotRows(first, last, slots);
    expect(out).toHaveLength(slots);
    const drawn = out.filter((r) => r !== null).sort((a, b) => a! - b!);
    expect(drawn).toEqual(Array.from({ length: last - first + 1 }, (_, i) => first + i));
  });

  it("draws nothing for an empty range and never more rows than slots", () => {
    expect(slotRows(0, -1, 4)).toEqual([null, null, null, null]);
    expect(slotRows(0, 9, 4).filter((r) => r !== null)).toEqual([0, 1, 2, 3]);
    expect(slotRows(0, 3, 0)).toEqual([]);
  });
});
