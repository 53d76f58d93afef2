// The view store of the main window: which space, place, filters, search, sort and
// layout the library shows. Part of it is kept in local storage.
import { KEYS, readJson, readText, writeText } from "../runtime/storage";
import { createStore, type Store } from "../runtime/store";
import { ALL, type Chip, type Place } from "./place";
import { SORT_KEYS, type SortKey, type Space } from "./types";

export type Mode = "grid" | "shelf" | "list" | "tree";
export type CoverSize = "s" | "m" | "l" | "xl";
export type ComicsViewMode = "series" | "issues";

export type ViewState = {
  space: Space;
  comicsViewMode: ComicsViewMode;
  place: Place;
  chips: Chip[];
  search: string;
  applied: string;
  sort: SortKey;
  reverse: boolean;
  searchSection: boolean;
  mode: Mode;
  lastNonTreeMode: Exclude<Mode, "tree">;
  treeShowFilenames: boolean;
  size: CoverSize;
  details: boolean;
  sidebar: boolean;
  shelf: boolean;
};

export const DEFAULT_VIEW: Readonly<ViewState> = Object.freeze({
  space: "book",
  comicsViewMode: "series",
  place: ALL,
  chips: [],
  search: "",
  applied: "",
  sort: "custom",
  reverse: false,
  searchSection: false,
  mode: "shelf",
  lastNonTreeMode: "shelf",
  treeShowFilenames: false,
  size: "m",
  details: false,
  sidebar: true,
  shelf: false,
});

const SORT_VERSION = 2;
const MODES: readonly Mode[] = ["list", "grid", "shelf", "tree"];
const SIZES: readonly CoverSize[] = ["s", "m", "l", "xl"];
export const COVER_SIZES = SIZES;

const pick = <T,>(values: readonly T[], v: unknown, fallback: T): T => ((values as readonly unknown[]).includes(v) ? (v as T) : fallback);
const bool = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

/** The stored part of the view, as written to local storage. */
export function storedText(view: ViewState): string {
  return JSON.stringify({
    space: view.space,
    comicsViewMode: view.comicsViewMode,
    sort: view.sort,
    reverse: view.reverse,
    mode: view.mode,
    lastNonTreeMode: view.lastNonTreeMode,
    treeShowFilenames: view.treeShowFilenames,
    size: view.size,
    details: view.details,
    sidebar: view.sidebar,
    shelf: view.shelf,
    sortV: SORT_VERSION,
  });
}

/**
 * Reads a stored record, keeping only valid values. `migrated` tells that the record
 * must be written back (an old default title sort became the custom order).
 */
export function readStoredView(raw: unknown, showRatings: boolean): { view: ViewState; migrated: boolean } {
  const r = (raw !== null && typeof raw === "object" && !Array.isArray(raw) ? raw : {}) as Record<string, unknown>;
  const d = DEFAULT_VIEW;
  const view: ViewState = {
    ...d,
    space: pick<Space>(["book", "comic"], r.space, d.space),
    comicsViewMode: pick<ComicsViewMode>(["series", "issues"], r.comicsViewMode, d.comicsViewMode),
    sort: pick(SORT_KEYS, r.sort, d.sort),
    reverse: bool(r.reverse, d.reverse),
    mode: pick(MODES, r.mode, d.mode),
    lastNonTreeMode: pick<Exclude<Mode, "tree">>(["list", "grid", "shelf"], r.lastNonTreeMode, d.lastNonTreeMode),
    treeShowFilenames: bool(r.treeShowFilenames, d.treeShowFilenames),
    size: pick(SIZES, r.size, d.size),
    details: bool(r.details, d.details),
    sidebar: bool(r.sidebar, d.sidebar),
    shelf: bool(r.shelf, d.shelf),
  };
  let migrated = false;
  const version = typeof r.sortV === "number" ? r.sortV : 0;
  if (view.sort === "title" && !view.reverse && version < SORT_VERSION) {
    view.sort = "custom";
    migrated = true;
  }
  if (view.sort === "rating" && !showRatings) {
    view.sort = "custom";
    view.reverse = false;
  }
  return { view, migrated };
}

/** While ratings are hidden a rating sort falls back to custom order and rating chips go. */
export function withoutRatings(view: ViewState): ViewState {
  const chips = view.chips.filter((c) => c.kind !== "rating");
  const sortFalls = view.sort === "rating";
  if (!sortFalls && chips.length === view.chips.length) return view;
  return { ...view, chips, ...(sortFalls ? { sort: "custom" as SortKey, reverse: false } : {}) };
}

/** Creates the view store from local storage and keeps the stored part written. */
export function createViewStore(showRatings: boolean): Store<ViewState> {
  const { view, migrated } = readStoredView(readJson<unknown>(KEYS.libraryView, null), showRatings);
  const store = createStore<ViewState>(view);
  let last = readText(KEYS.libraryView);
  const write = () => {
    const text = storedText(store.get());
    if (text === last) return;
    last = text;
    writeText(KEYS.libraryView, text);
  };
  if (migrated) write();
  store.subscribe(write);
  return store;
}

// Layout memory: the mode per library and space, at most 100 entries, oldest dropped first.
const MODES_MAX = 100;

export type LibraryRef = { uid?: string; path?: string; keepInOrder?: boolean };

export const libraryKey = (lib: LibraryRef) => lib.uid || lib.path || "";

function readModes(): Record<string, Mode> {
  const raw = readJson<unknown>(KEYS.libraryModes, {});
  if (raw === null || typeof raw !== "object" || Array.isArray(raw)) return {};
  const out: Record<string, Mode> = {};
  for (const [k, v] of Object.entries(raw)) if ((MODES as readonly unknown[]).includes(v)) out[k] = v as Mode;
  return out;
}

export function rememberMode(lib: LibraryRef, space: Space, mode: Mode): void {
  const key = `${libraryKey(lib)}:${space}`;
  const modes = readModes();
  delete modes[key];
  modes[key] = mode;
  const keys = Object.keys(modes);
  for (const k of keys.slice(0, Math.max(0, keys.length - MODES_MAX))) delete modes[k];
  writeText(KEYS.libraryModes, JSON.stringify(modes));
}

export function modeFor(lib: LibraryRef, space: Space, lastNonTree: Exclude<Mode, "tree">): Mode {
  const stored = readModes()[`${libraryKey(lib)}:${space}`];
  if (stored) return stored;
  return lib.keepInOrder === false ? "tree" : lastNonTree || "shelf";
}
