// Demo mode of the library area: a sample library kept in memory that answers the
// library commands and sends their events, so the main window runs in a plain browser.
// Scenario switches: ?demo-gate=… / zolvabooks.demo.gate, ?demo-library=big / zolvabooks.demo.library.
import { emitEvent, listenEvent } from "../runtime/events";
import { CommandError } from "../runtime/command";
import type { LibraryStatus } from "../runtime/libraryStatus";
import { KEYS, readText } from "../runtime/storage";
import { applyPrefs, prefsStore, type Prefs } from "../runtime/prefs";
import { paintCoversWith } from "../library/covers";
import type { AdoptProgress, Backup, LibraryApi, LibraryNames, OpdsStatus } from "../library/api";
import type {
  BookFilter,
  BookQuery,
  BookRow,
  BookSelection,
  ChangeResult,
  Facets,
  ReadingStatus,
  Space,
  Totals,
} from "../library/types";
import { COMIC_SAMPLES, SAMPLES, WORDS, type Sample } from "./catalog";

const DAY = 86_400_000;
const NOW = Date.UTC(2025, 5, 14, 10, 30);
const LIBRARY_PATH = "/home/reader/Zolva Dediv";
const OTHER_LIBRARY = "/media/reader/USB/Library";

function scenario(name: string): string | null {
  const fromUrl = typeof location === "undefined" ? null : new URLSearchParams(location.search).get(`demo-${name}`);
  return fromUrl ?? readText(KEYS.demo(name));
}

// A small deterministic random source, so the demo library looks the same on every load.
function random(seed: number) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 4294967296;
  };
}

type Book = BookRow & {
  authorIds: number[];
  tagIds: number[];
  collectionIds: number[];
  titleKey: string;
  authorKey: string;
  hasDescription: boolean;
  hasIsbn: boolean;
  dupKey: string;
  year: number;
};

type Name = { id: number; name: string };

const names = { authors: new Map<string, Name>(), series: new Map<string, Name>(), tags: new Map<string, Name>() };
const nameId = (table: Map<string, Name>, name: string) => {
  let n = table.get(name);
  if (!n) table.set(name, (n = { id: table.size + 1, name }));
  return n.id;
};

const collections = [
  { id: 1, name: "Summer reading", cloth: 3, glyph: "travel", smart: false },
  { id: 2, name: "Book club", cloth: 7, glyph: "heart", smart: false },
  { id: 3, name: "Unread classics", cloth: 1, glyph: "star", smart: true },
];

const hex = (n: number) => {
  let out = "";
  let x = (n * 2654435761) >>> 0;
  for (let i = 0; i < 8; i++) {
    x = Math.imul(x ^ (x >>> 15), 2246822507) >>> 0;
    x = Math.imul(x ^ (x >>> 13), 3266489909) >>> 0;
    out += x.toString(16).padStart(8, "0");
  }
  return out;
};

const fold = (s: string) => s.toLocaleLowerCase().replace(/ё/g, "е").normalize("NFC");
const sortKey = (s: string) => fold(s).replace(/^(the|a|an|le|la|les|der|die|das) /, "");
const safe = (s: string) => s.replace(/[\\/:*?"<>|]/g, "_");

let books: Book[] = [];
let byId = new Map<number, Book>();
let customOrder = new Map<number, number>();
let nextId = 1;
let version = 0;
let seq = 0;

function makeBook(s: Sample, kind: Space, rnd: () => number, addedAt: number): Book {
  const id = nextId++;
  const authors = s.author ? [s.author] : [];
  const formats = s.formats ?? (rnd() < 0.12 ? ["pdf"] : rnd() < 0.2 ? ["epub", "azw3"] : rnd() < 0.1 ? ["fb2"] : ["epub"]);
  const roll = rnd();
  const status: ReadingStatus = roll < 0.3 ? "finished" : roll < 0.42 ? "reading" : roll < 0.46 ? "set_aside" : "unread";
  const progress = status === "reading" ? Math.round(rnd() * 90 + 5) / 100 : status === "finished" ? 1 : undefined;
  const lastRead = status === "unread" ? undefined : new Date(addedAt + rnd() * (NOW - addedAt)).toISOString();
  const seriesId = s.series ? nameId(names.series, s.series[0]) : undefined;
  const tagIds = s.tags.map((t) => nameId(names.tags, t));
  const authorIds = authors.map((a) => nameId(names.authors, a));
  const title = s.title;
  const folder = s.author ? safe(s.author) : "Unknown author";
  const ext = formats[0] === "fb2" ? "fb2" : formats[0];
  const book: Book = {
    id,
    revision: 1,
    title,
    authors,
    series: s.series && seriesId ? { id: seriesId, name: s.series[0], index: s.series[1] } : undefined,
    formats,
    readable: formats.some((f) => ["epub", "kepub", "fb2", "fb2.zip", "pdf", "cbz"].includes(f)),
    size: Math.round(150_000 + rnd() * (kind === "comic" ? 60_000_000 : 4_000_000)),
    favourite: rnd() < 0.12,
    rating: rnd() < 0.4 ? 2 + Math.floor(rnd() * 9) : undefined,
    status,
    progress,
    addedAt: new Date(addedAt).toISOString(),
    lastReadAt: lastRead,
    cover: rnd() < 0.78 ? hex(id) : null,
    coverCrop: rnd() < 0.9,
    languages: [s.lang ?? "en"],
    kind,
    comicRtl: kind === "comic" ? false : undefined,
    comicPages: kind === "comic" ? 40 + Math.floor(rnd() * 160) : undefined,
    relPath: kind === "comic" ? `Comics/${folder}/${safe(title)}.cbz` : `${folder}/${safe(title)}/${safe(title)}.${ext}`,
    authorIds,
    tagIds,
    collectionIds: [],
    titleKey: sortKey(title),
    authorKey: sortKey(s.author || "\uffff"),
    hasDescription: rnd() < 0.8,
    hasIsbn: rnd() < 0.6,
    dupKey: `${fold(title)}|${fold(s.author)}`,
    year: s.year,
  };
  return book;
}

function generatedSample(rnd: () => number, i: number): Sample {
  const w = WORDS;
  const pickOne = <T,>(list: T[]) => list[Math.floor(rnd() * list.length)];
  const author = `${pickOne(w.first)} ${pickOne(w.last)}`;
  const title = `The ${pickOne(w.adjectives)} ${pickOne(w.nouns)}${rnd() < 0.3 ? ` ${1 + (i % 9)}` : ""}`;
  const series: [string, number] | undefined = rnd() < 0.2 ? [`${pickOne(w.nouns)} Cycle`, 1 + Math.floor(rnd() * 8)] : undefined;
  return { title, author, year: 1950 + Math.floor(rnd() * 75), tags: [pickOne(["Fiction", "Mystery", "Science fiction", "History", "Poetry", "Travel"])], series, lang: rnd() < 0.1 ? "de" : undefined };
}

function build(): void {
  const rnd = random(20250614);
  const big = scenario("library") === "big";
  const empty = scenario("gate") === "empty";
  books = [];
  nextId = 1;
  if (!empty) {
    const total = big ? 100_000 : SAMPLES.length;
    for (let i = 0; i < total; i++) {
      const s = big ? (i < SAMPLES.length ? SAMPLES[i] : generatedSample(rnd, i)) : SAMPLES[i];
      const added = NOW - Math.floor((1 - i / total) * 900 * DAY) - Math.floor(rnd() * DAY);
      books.push(makeBook(s, "book", rnd, added));
    }
    COMIC_SAMPLES.forEach((s, i) => books.push(makeBook(s, "comic", rnd, NOW - (COMIC_SAMPLES.length - i) * 20 * DAY)));
    // Two probable duplicates and a few books in the Trash.
    books.push(makeBook(SAMPLES[0], "book", rnd, NOW - 3 * DAY));
    books.push(makeBook(SAMPLES[92], "book", rnd, NOW - 2 * DAY));
    for (const b of books.slice(40, 46)) b.trashedAt = new Date(NOW - (b.id % 5) * DAY - 3_600_000).toISOString();
    for (const b of books) {
      if (b.kind !== "book") continue;
      if (b.id % 9 === 0) b.collectionIds.push(1);
      if (b.id % 13 === 0) b.collectionIds.push(2);
    }
    // Newest books have been read a little.
    books[books.length - 5].status = "reading";
    books[books.length - 5].progress = 0.37;
  }
  byId = new Map(books.map((b) => [b.id, b]));
  customOrder = new Map(books.map((b, i) => [b.id, i]));
  version += 1;
}

// ---- queries

function matches(b: Book, f: BookFilter): boolean {
  switch (f.kind) {
    case "author":
      return b.authorIds.includes(f.value);
    case "series":
      return b.series?.id === f.value;
    case "tag":
      return b.tagIds.includes(f.value);
    case "collection":
      return f.value === 3 ? b.status === "unread" && b.tagIds.includes(names.tags.get("Classics")?.id ?? -1) : b.collectionIds.includes(f.value);
    case "format":
      return b.formats.includes(f.value);
    case "language":
      return f.value === "" ? b.languages.length === 0 : b.languages.includes(f.value);
    case "status":
      return b.status === f.value;
    case "missing":
      return (
        (f.value === "cover" && !b.cover) ||
        (f.value === "description" && !b.hasDescription) ||
        (f.value === "series" && !b.series) ||
        (f.value === "isbn" && !b.hasIsbn) ||
        (f.value === "author" && b.authors.length === 0) ||
        (f.value === "language" && b.languages.length === 0)
      );
    case "favourite":
      return b.favourite;
    case "min_rating":
      return b.rating !== undefined && b.rating >= Math.max(1, f.value);
    case "duplicates":
      return duplicateKeys().has(b.dupKey);
    case "any":
      return f.value.some((g) => matches(b, g));
    case "not":
      return !matches(b, f.value);
    case "text":
      return searchMatch(b, f.value);
  }
}

function searchMatch(b: Book, text: string): boolean {
  const words = fold(text).split(/\s+/).filter(Boolean);
  const hay = fold(`${b.title} ${b.authors.join(" ")} ${b.series?.name ?? ""}`);
  return words.every((w) => hay.includes(w));
}

let dupCache: { version: number; keys: Set<string> } | null = null;
function duplicateKeys(): Set<string> {
  if (dupCache?.version === version) return dupCache.keys;
  const seen = new Map<string, number>();
  for (const b of books) if (!b.trashedAt) seen.set(b.dupKey, (seen.get(b.dupKey) ?? 0) + 1);
  const keys = new Set([...seen].filter(([, n]) => n > 1).map(([k]) => k));
  dupCache = { version, keys };
  return keys;
}

const time = (s?: string) => (s ? Date.parse(s) : 0);

function comparator(q: BookQuery): (a: Book, b: Book) => number {
  const dir = q.reverse ? -1 : 1;
  const text = (x: string, y: string) => (x < y ? -1 : x > y ? 1 : 0);
  const tie = (a: Book, b: Book) => text(a.titleKey, b.titleKey) || a.id - b.id;
  if (q.trash) return (a, b) => time(b.trashedAt) - time(a.trashedAt) || a.id - b.id;
  switch (q.sort) {
    case "custom":
      return (a, b) => dir * ((customOrder.get(a.id) ?? 0) - (customOrder.get(b.id) ?? 0));
    case "title":
      return (a, b) => dir * tie(a, b);
    case "author":
      return (a, b) => dir * (text(a.authorKey, b.authorKey) || tie(a, b));
    case "series":
      return (a, b) =>
        dir * (Number(!a.series) - Number(!b.series) || text(a.series?.name ?? "", b.series?.name ?? "") || (a.series?.index ?? 0) - (b.series?.index ?? 0) || tie(a, b));
    case "added":
      return (a, b) => dir * (time(b.addedAt) - time(a.addedAt) || b.id - a.id);
    case "last_read":
      return (a, b) => dir * (time(b.lastReadAt) - time(a.lastReadAt) || tie(a, b));
    case "rating":
      return (a, b) => dir * ((b.rating ?? -1) - (a.rating ?? -1) || tie(a, b));
  }
}

const listCache = new Map<string, { version: number; list: Book[] }>();
function list(q: BookQuery): Book[] {
  if (!q || typeof q !== "object" || !Array.isArray(q.filters)) throw new CommandError("invalid_request", "invalid query");
  if (q.search && new TextEncoder().encode(q.search).length > 500) throw new CommandError("invalid_request", "search too long");
  const key = JSON.stringify(q);
  const hit = listCache.get(key);
  if (hit && hit.version === version) return hit.list;
  const kind = q.kind ?? "book";
  const out = books.filter(
    (b) => b.kind === kind && !!b.trashedAt === q.trash && q.filters.every((f) => matches(b, f)) && (!q.search || searchMatch(b, q.search)),
  );
  out.sort(comparator(q));
  if (listCache.size > 24) listCache.clear();
  listCache.set(key, { version, list: out });
  return out;
}

function row(b: Book): BookRow {
  const { authorIds: _a, tagIds: _t, collectionIds: _c, titleKey: _k, authorKey: _ak, hasDescription: _d, hasIsbn: _i, dupKey: _dk, year: _y, ...plain } = b;
  return structuredClone(plain);
}

function resolve(sel: BookSelection): number[] {
  const ids = list(sel.query).map((b) => b.id);
  if (sel.all) {
    const out = new Set(sel.exclude);
    return ids.filter((id) => !out.has(id));
  }
  const wanted = new Set(sel.include);
  return ids.filter((id) => wanted.has(id));
}

function totals(kind: Space): Totals {
  const live = books.filter((b) => b.kind === kind && !b.trashedAt);
  const count = (p: (b: Book) => boolean) => live.filter(p).length;
  const zerez = books.filter((b) => b.kind === "book" && !b.trashedAt).length;
  const comics = books.filter((b) => b.kind === "comic" && !b.trashedAt).length;
  return {
    all: live.length,
    favourites: count((b) => b.favourite),
    trash: books.filter((b) => b.kind === kind && b.trashedAt).length,
    unread: count((b) => b.status === "unread"),
    reading: count((b) => b.status === "reading"),
    finished: count((b) => b.status === "finished"),
    setAside: count((b) => b.status === "set_aside"),
    zerezTotal: zerez,
    comicsTotal: comics,
    totalAcrossSpaces: zerez + comics,
  };
}

function facets(kind: Space): Facets {
  const live = books.filter((b) => b.kind === kind && !b.trashedAt);
  const tally = (table: Map<string, Name>, idsOf: (b: Book) => number[]) => {
    const counts = new Map<number, number>();
    for (const b of live) for (const id of idsOf(b)) counts.set(id, (counts.get(id) ?? 0) + 1);
    return [...table.values()].filter((n) => counts.has(n.id)).map((n) => ({ id: n.id, name: n.name, count: counts.get(n.id)! })).sort((a, b) => a.name.localeCompare(b.name));
  };
  const values = (of: (b: Book) => string[]) => {
    const counts = new Map<string, number>();
    for (const b of live) for (const v of of(b)) counts.set(v, (counts.get(v) ?? 0) + 1);
    return [...counts].map(([value, count]) => ({ value, count })).sort((a, b) => b.count - a.count);
  };
  const missing = { cover: 0, description: 0, series: 0, isbn: 0, author: 0, language: 0 };
  for (const b of live) for (const k of Object.keys(missing) as (keyof typeof missing)[]) if (matches(b, { kind: "missing", value: k })) missing[k] += 1;
  return {
    authors: tally(names.authors, (b) => b.authorIds),
    series: tally(names.series, (b) => (b.series ? [b.series.id] : [])),
    tags: tally(names.tags, (b) => b.tagIds),
    collections:
      kind === "book"
        ? collections.map((c) => ({ ...c, count: live.filter((b) => matches(b, { kind: "collection", value: c.id })).length }))
        : [],
    languages: values((b) => b.languages),
    formats: values((b) => b.formats),
    missing,
    duplicates: live.filter((b) => duplicateKeys().has(b.dupKey)).length,
    totals: totals(kind),
  };
}

// ---- changes

function changed(changes: { id: number; kind: string }[]): void {
  version += 1;
  seq += 1;
  void emitEvent("zerez-changed", { seq, changes });
}

type Step = { action: string; count: number; undo: () => void; redo: () => void; redoId?: string };
const steps = new Map<string, Step>();
let stepNo = 0;
let latest: string | null = null;
function record(step: Step): string {
  const id = `demo-${++stepNo}`;
  steps.set(id, step);
  latest = id;
  return id;
}

function setTrashed(ids: number[], on: boolean): void {
  const at = new Date().toISOString();
  for (const id of ids) {
    const b = byId.get(id);
    if (b) b.trashedAt = on ? at : undefined;
  }
  changed(ids.map((id) => ({ id, kind: on ? "trashed" : "restored" })));
}

// ---- the library gate

const openStatus = (): LibraryStatus => ({
  phase: "open",
  path: LIBRARY_PATH,
  isDefault: true,
  hasFallbackNames: true,
  uid: "demo-library",
  keepInOrder: true,
  bookCount: books.length,
  schemaVersion: 12,
});

function gateStatus(): LibraryStatus {
  const gate = scenario("gate");
  const base = { path: LIBRARY_PATH, isDefault: false, uid: "demo-library" };
  switch (gate) {
    case "opening":
      return { ...base, phase: "opening" };
    case "locked":
      return { ...base, phase: "locked", lockHolder: { computer: "Study-PC", sameComputer: false } };
    case "locked-here":
      return { ...base, phase: "locked", lockHolder: { computer: "this", sameComputer: true } };
    case "missing":
      return { ...base, phase: "missing", path: "/media/reader/Elements/Books", error: { code: "not_found", message: "library.not_found", detail: "library_not_found" } };
    case "setup":
      return { ...base, phase: "needs_setup", path: "/home/reader/Dropbox/Books", canCreate: false };
    case "create":
      return { ...base, phase: "needs_setup", path: "/home/reader/New library", canCreate: true };
    case "calibre":
      return { ...base, phase: "needs_setup", path: "/home/reader/Calibre Library", isCalibre: true };
    case "failed":
      return { ...base, phase: "failed", error: { code: "internal", message: "library.io", detail: "library_io" } };
    case "damaged":
      return { ...openStatus(), readOnly: "damaged" };
    case "read-only":
      return { ...openStatus(), readOnly: "requested" };
    case "newer":
      return { ...openStatus(), readOnly: "newer_version" };
    case "empty":
      return { ...openStatus(), path: "/home/reader/Zolva Dediv", bookCount: 0 };
    default:
      return openStatus();
  }
}

let status: LibraryStatus = openStatus();

function setStatus(next: LibraryStatus): LibraryStatus {
  status = next;
  void emitEvent("library-status", next);
  return next;
}

let adopt: AdoptProgress = { phase: "idle" };
function runAdoption(path: string, keepInOrder: boolean): AdoptProgress {
  adopt = { phase: "running", step: "scan", path, keepInOrder, filesDone: 0, filesTotal: 0 };
  let tick = 0;
  const timer = setInterval(() => {
    tick += 1;
    if (adopt.phase !== "running") return clearInterval(timer);
    if (tick < 4) adopt = { ...adopt, step: "scan", filesTotal: tick * 120 };
    else if (tick < 10) adopt = { ...adopt, step: "index", filesTotal: 480, filesDone: (tick - 3) * 80 };
    else if (tick === 10) adopt = { ...adopt, step: "open" };
    else {
      clearInterval(timer);
      adopt = { ...adopt, phase: "done" };
      void emitEvent("library-adopt", adopt);
      setStatus({ ...openStatus(), path, isDefault: false, keepInOrder });
      return;
    }
    void emitEvent("library-adopt", adopt);
  }, 400);
  return adopt;
}

const backups: Backup[] = [
  { name: "daily-2025-06-14", createdAt: new Date(NOW - 3 * 3_600_000).toISOString(), bookCount: 193, sizeBytes: 2_410_000 },
  { name: "daily-2025-06-13", createdAt: new Date(NOW - DAY - 5 * 3_600_000).toISOString(), bookCount: 190, sizeBytes: 2_380_000 },
  { name: "pre_update-2025-06-01", createdAt: new Date(NOW - 13 * DAY).toISOString(), bookCount: 176, sizeBytes: 2_200_000 },
  { name: "broken", createdAt: new Date(NOW - 20 * DAY).toISOString() },
];

let opds: OpdsStatus = {
  state: scenario("catalog") === "on" ? "running" : "off",
  port: 8085,
  boundPort: 8085,
  interfaces: [
    { name: "wlan0", ip: "192.168.1.24", isWifi: true },
    { name: "tailscale0", ip: "100.101.12.7", isVirtual: true },
  ],
};

const later = <T,>(value: T, ms = 30) => new Promise<T>((r) => setTimeout(() => r(value), ms));

function applyPrefsChange(patch: Partial<Prefs>): Prefs {
  const next = { ...prefsStore.get(), ...patch };
  applyPrefs(next);
  void emitEvent("settings-changed", next);
  return next;
}

build();
status = gateStatus();

// Covers: a painted picture per key, so the cover path runs without the cover scheme.
const PALETTE = ["#3b4a5e", "#7a3b2e", "#2f5d50", "#8a6d3b", "#4b3b5e", "#5e3b45", "#2e4f7a", "#6b6b3b"];
const painted = new Map<string, string>();
// Books by cover key, built again when a key is not found or has moved to another book.
let byCover = new Map<string, Book>();
function bookWithCover(key: string): Book | undefined {
  const hit = byCover.get(key);
  if (hit && hit.cover === key) return hit;
  byCover = new Map();
  for (const b of books) if (b.cover) byCover.set(b.cover, b);
  return byCover.get(key);
}
paintCoversWith((key) => {
  let url = painted.get(key);
  if (url) return url;
  const book = bookWithCover(key);
  const n = parseInt(key.slice(0, 6), 16);
  const bg = PALETTE[n % PALETTE.length];
  const band = PALETTE[(n >> 4) % PALETTE.length];
  const esc = (s: string) => s.replace(/[<>&"]/g, (c) => `&#${c.charCodeAt(0)};`);
  const title = esc(book?.title ?? "");
  const lines = title.length > 18 ? [title.slice(0, title.lastIndexOf(" ", 18) > 0 ? title.lastIndexOf(" ", 18) : 18), title.slice(title.lastIndexOf(" ", 18) > 0 ? title.lastIndexOf(" ", 18) + 1 : 18)] : [title];
  const text = lines
    .slice(0, 3)
    .map((l, i) => `<text x="100" y="${118 + i * 22}" font-family="Georgia,serif" font-size="17" fill="#f4ecd8" text-anchor="middle">${l.slice(0, 22)}</text>`)
    .join("");
  const author = esc(book?.authors[0] ?? "");
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 300" width="200" height="300">` +
    `<rect width="200" height="300" fill="${bg}"/>` +
    `<rect y="${40 + (n % 50)}" width="200" height="14" fill="${band}" opacity=".8"/>` +
    `<circle cx="${40 + (n % 120)}" cy="230" r="${20 + (n % 30)}" fill="#f4ecd8" opacity=".12"/>` +
    `<rect x="16" y="16" width="168" height="268" fill="none" stroke="#f4ecd8" stroke-opacity=".35"/>` +
    text +
    `<text x="100" y="262" font-family="Helvetica,Arial,sans-serif" font-size="11" letter-spacing="1" fill="#f4ecd8" fill-opacity=".8" text-anchor="middle">${author.toUpperCase().slice(0, 28)}</text>` +
    `</svg>`;
  url = `data:image/svg+xml,${encodeURIComponent(svg)}`;
  painted.set(key, url);
  return url;
});

// Hooks for browser tests and for trying the views by hand in a browser console.
const controls = {
  /** Adds `n` books as an import would, one event per call. */
  addBooks(n: number, kind: Space = "book") {
    const rnd = random(seq + 7);
    const added: Book[] = [];
    for (let i = 0; i < n; i++) added.push(makeBook(generatedSample(rnd, i), kind, rnd, Date.now()));
    for (const b of added) {
      books.push(b);
      byId.set(b.id, b);
      customOrder.set(b.id, -b.id);
    }
    changed(added.map((b) => ({ id: b.id, kind: "added" })));
    return added.map((b) => b.id);
  },
  /** Sends a `zerez-changed` event with a sequence number that skips one. */
  skipSequence() {
    seq += 1;
    changed([]);
  },
  invalidate() {
    version += 1;
    void emitEvent("library-invalidated", { generation: version });
  },
  status: (s: LibraryStatus) => setStatus(s),
  count: () => books.filter((b) => !b.trashedAt).length,
};
(window as unknown as { __zbDemo: typeof controls }).__zbDemo = controls;

export const demoLibrary: LibraryApi = {
  libraryStatus: () => later(status, scenario("gate") === "opening" ? 600_000 : 20),
  libraryOpen: async (path, mode) => {
    await later(null, 250);
    return setStatus({ ...openStatus(), path, isDefault: path === LIBRARY_PATH, readOnly: mode === "read_only" ? "requested" : undefined });
  },
  libraryOpenDefault: async () => setStatus(openStatus()),
  libraryChooseFolder: async () => (await later(null, 150), setStatus({ ...openStatus(), path: OTHER_LIBRARY, isDefault: false, uid: "demo-usb" })),
  librarySetFallbackNames: async (_names: LibraryNames) => setStatus({ ...status, hasFallbackNames: true }),
  libraryAdoptStart: async (path, keepInOrder) => runAdoption(path, keepInOrder),
  libraryAdoptStatus: async () => adopt,
  libraryAdoptCancel: async () => {
    adopt = { ...adopt, phase: "cancelled" };
    void emitEvent("library-adopt", adopt);
    return null;
  },
  libraryBackups: async () => later(structuredClone(backups)),
  libraryBackupRestore: async () => (await later(null, 300), setStatus(openStatus())),
  libraryLockHolder: async () => (status.readOnly === "requested" ? { computer: "Study-PC" } : null),
  libraryKnown: async () => [LIBRARY_PATH, OTHER_LIBRARY, `${LIBRARY_PATH}/`],
  libraryImportDialog: async () => null,
  libraryImportStatus: async () => ({ state: "idle" }),
  calibreFind: async () => [{ path: "/home/reader/Calibre Library", name: "Calibre Library", zerez: 1284 }],
  calibrePick: async () => null,
  appQuit: async () => null,
  onLibraryStatus: (h) => listenEvent("library-status", h),
  onLibraryAdopt: (h) => listenEvent("library-adopt", h),
  onImportProgress: (h) => listenEvent("library-import", h),

  zerezWindow: async (query, offset, limit) => {
    if (offset < 0 || limit < 0 || limit > 1000) throw new CommandError("invalid_request", "window out of range");
    const all = list(query);
    return later({ count: all.length, offset, rows: all.slice(offset, offset + limit).map(row) }, 15);
  },
  zerezIds: async (query, offset, limit) => {
    if (offset < 0 || limit < 0 || limit > 1000) throw new CommandError("invalid_request", "window out of range");
    return later(list(query).slice(offset, offset + limit).map((b) => b.id), 10);
  },
  zerezFacets: async (kind) => later(facets(kind ?? "book"), 20),
  zerezTotals: async (kind) => later(totals(kind ?? "book"), 10),
  zerezSetSortLanguage: async () => null,
  zerezRead: async () => null,
  zerezReveal: async () => null,
  zerezReorder: async (ids, beforeId, afterId) => {
    const order = books.filter((b) => !ids.includes(b.id)).sort((a, b) => customOrder.get(a.id)! - customOrder.get(b.id)!).map((b) => b.id);
    let at = afterId !== null ? order.indexOf(afterId) : order.length;
    if (beforeId !== null) at = order.indexOf(beforeId) + 1;
    order.splice(at < 0 ? order.length : at, 0, ...ids);
    customOrder = new Map(order.map((id, i) => [id, i]));
    version += 1;
    return null;
  },
  zerezTrash: async (selection): Promise<ChangeResult> => {
    const ids = resolve(selection);
    setTrashed(ids, true);
    const first = byId.get(ids[0]);
    return { command: record({ action: "trash", count: ids.length, undo: () => setTrashed(ids, false), redo: () => setTrashed(ids, true) }), count: ids.length, title: first?.title };
  },
  zerezRestore: async (selection) => {
    const ids = resolve(selection);
    setTrashed(ids, false);
    return { command: record({ action: "restore", count: ids.length, undo: () => setTrashed(ids, true), redo: () => setTrashed(ids, false) }), count: ids.length };
  },
  zerezTrashSize: async (kind) => {
    const t = books.filter((b) => b.kind === kind && b.trashedAt);
    return { zerez: t.length, bytes: t.reduce((s, b) => s + b.size, 0) };
  },
  zerezEmptyTrash: async (kind) => {
    const gone = books.filter((b) => b.kind === kind && b.trashedAt);
    books = books.filter((b) => !gone.includes(b));
    for (const b of gone) byId.delete(b.id);
    changed(gone.map((b) => ({ id: b.id, kind: "removed" })));
    return { zerez: gone.length, kept: 0 };
  },
  zerezEdit: async (selection, edit) => {
    const ids = resolve(selection);
    const before = ids.map((id) => ({ id, favourite: byId.get(id)!.favourite, status: byId.get(id)!.status }));
    const apply = (values: { id: number; favourite?: boolean; status?: string }[]) => {
      for (const v of values) {
        const b = byId.get(v.id);
        if (!b) continue;
        if (v.favourite !== undefined) b.favourite = v.favourite;
        if (v.status !== undefined) b.status = v.status as ReadingStatus;
      }
      changed(values.map((v) => ({ id: v.id, kind: "edited" })));
    };
    const after = ids.map((id) => ({ id, ...edit }));
    apply(after);
    return { command: record({ action: "edit", count: ids.length, undo: () => apply(before), redo: () => apply(after) }), count: ids.length };
  },
  zerezConvert: async (selection) => ({ queued: resolve(selection).length, protected: 0, skipped: 0, already: 0 }),
  zerezUndo: async (command) => {
    const id = command ?? latest;
    const step = id ? steps.get(id) : undefined;
    if (!step || !id) return { outcome: "nothing", action: "", count: 0, redo: null };
    steps.delete(id);
    step.undo();
    const redoId = `demo-redo-${id}`;
    steps.set(redoId, { ...step, undo: step.redo, redo: step.undo });
    latest = null;
    return { outcome: "undone", action: step.action, count: step.count, redo: redoId };
  },
  zerezRedo: async (command) => {
    const step = command ? steps.get(command) : undefined;
    if (!step || !command) return { outcome: "nothing", action: "", count: 0, undo: null };
    steps.delete(command);
    step.undo();
    const undoId = record({ ...step, undo: step.redo, redo: step.undo });
    return { outcome: "redone", action: step.action, count: step.count, undo: undoId };
  },
  zerezCoverFromFile: async () => ({ command: null, count: 1 }),
  onZerezChanged: (h) => listenEvent("zerez-changed", h),
  onLibraryInvalidated: (h) => listenEvent("library-invalidated", h),

  prefsSetTheme: async (theme) => applyPrefsChange({ theme }),
  prefsSetUiScale: async (uiScale) => applyPrefsChange({ uiScale }),
  prefsSetLanguage: async (language) => applyPrefsChange({ language }),
  prefsSetPlayfulStatsName: async (on) => applyPrefsChange({ playfulStatsName: on }),
  settingsWindowOpen: async () => null,
  opdsStatus: async () => structuredClone(opds),
  opdsTurnOff: async () => {
    opds = { ...opds, state: "off" };
    void emitEvent("opds-status-changed", opds);
    return opds;
  },
  onOpdsStatus: (h) => listenEvent("opds-status-changed", h),
};
