// The library the main window shows: the view store, the query built from it, the pager,
// the selection, the facets, and how all of them follow the back end's change events.
import { forgetFailedCovers } from "../kit/covers";
import { prefsStore } from "../runtime/prefs";
import { createStore, shallowEqual, type Store } from "../runtime/store";
import { libraryApi, type ImportStatus } from "./api";
import { ChangeFollower, LATE_RELOAD_MS, booksToMark } from "./changes";
import { FacetsFeed } from "./facets";
import { BookPager } from "./pager";
import { ALL, chipKey, samePlace, showsNoList, type Chip, type Place } from "./place";
import { buildQuery, orderFreeKey, queryKey } from "./query";
import {
  EMPTY_SELECTION,
  clearSelection,
  clickRange,
  clickSingle,
  isEmptySelection,
  rangeIds,
  selectAll as selectEverything,
  toBookSelection,
  withoutBooks,
  type ClickMods,
  type SelectionState,
} from "./selection";
import type { BookQuery, BookSelection, SortKey, Space, ZerezChanged } from "./types";
import { createViewStore, modeFor, rememberMode, withoutRatings, type CoverSize, type LibraryRef, type Mode, type ViewState } from "./view";

export const SEARCH_DELAY_MS = 150;
const FOCUS_WAIT_MS = 5000;

export type SettledView = Pick<ViewState, "space" | "place" | "chips" | "applied" | "sort" | "reverse" | "searchSection" | "mode" | "comicsViewMode">;

const settledOf = (v: ViewState): SettledView => ({
  space: v.space,
  place: v.place,
  chips: v.chips,
  applied: v.applied,
  sort: v.sort,
  reverse: v.reverse,
  searchSection: v.searchSection,
  mode: v.mode,
  comicsViewMode: v.comicsViewMode,
});

/** Operations the shown list registers for the other views (focus, scroll, visibility). */
export type ListHandle = {
  focusList(): void;
  focusRow(index: number): void;
  scrollToRow(index: number): void;
  allOnScreen(): boolean;
  rowOnScreen(index: number): boolean;
  /** Ids and indexes of the books drawn now. */
  onScreen(): { index: number; id: number }[];
};

export type NewBooks = { count: number; marked: ReadonlySet<number> };

export function createBrowse(api = libraryApi) {
  const view: Store<ViewState> = createViewStore(prefsStore.get().showRatings);
  const settled = createStore<SettledView>(settledOf(view.get()));
  const pager = new BookPager(api.zerezWindow);
  const selection = createStore<SelectionState>(EMPTY_SELECTION);
  const facets = new FacetsFeed(api.zerezFacets, api.zerezTotals, () => view.get().space);
  const follower = new ChangeFollower();
  const changeCounter = createStore(0);
  const newBooks = createStore<NewBooks>({ count: 0, marked: new Set() });
  const importRunning = createStore(false);
  const library = createStore<LibraryRef & { readOnly: boolean }>({ readOnly: false });
  let list: ListHandle | null = null;

  let lastKey = "";
  let lastOrderFree = "";
  let pending: SettledView | null = null;

  const queryOf = (v: SettledView | ViewState) => buildQuery(v);

  function settle(): void {
    if (!pending) return;
    const s = pager.state.get();
    if (showsNoList(pending.place, pending.space) || (!s.loading && s.key === queryKey(queryOf(pending)))) {
      settled.set((old) => (shallowEqual(old, pending) ? old : pending!));
      pending = null;
    }
  }

  function followView(): void {
    const v = view.get();
    const q = queryOf(v);
    const key = queryKey(q);
    if (key !== lastKey) {
      const free = orderFreeKey(q);
      if (free === lastOrderFree) selection.set((s) => ({ ...s, anchor: null, focus: null }));
      else selection.set(EMPTY_SELECTION);
      lastKey = key;
      lastOrderFree = free;
      if (!showsNoList(v.place, v.space) && library.get().path !== undefined) pager.setQuery(q);
    }
    pending = settledOf(v);
    settle();
  }
  view.subscribe(followView);
  pager.state.subscribe(settle);

  prefsStore.subscribe(() => {
    if (!prefsStore.get().showRatings) view.set(withoutRatings);
  });
  view.set(withoutRatings);

  // ---- search

  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  let searchFocus: { key: string; focus: number } | null = null;

  function applyNow(text: string): void {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = null;
    const v = view.get();
    if (v.applied === "" && text.trim() !== "" && !showsNoList(v.place, v.space)) {
      const focus = selection.get().focus;
      searchFocus = focus === null ? null : { key: lastKey, focus };
    }
    view.patch({ applied: text });
    if (text.trim() === "" && searchFocus) {
      const wanted = searchFocus;
      searchFocus = null;
      if (lastKey === wanted.key) afterLoad(() => list?.focusRow(wanted.focus));
    }
  }

  function setSearch(text: string): void {
    view.patch({ search: text });
    if (text === "") return applyNow("");
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => applyNow(view.get().search), SEARCH_DELAY_MS);
  }

  /** Runs once the pager has finished loading the current query. */
  function afterLoad(run: () => void, timeout = FOCUS_WAIT_MS): void {
    const started = Date.now();
    const check = () => {
      const s = pager.state.get();
      if (!s.loading && s.key === lastKey) {
        off();
        run();
      } else if (Date.now() - started > timeout) off();
    };
    const off = pager.state.subscribe(check);
    queueMicrotask(check);
  }

  // ---- places, chips, sort, layout

  function goTo(place: Place): void {
    const v = view.get();
    if (samePlace(place, v.place) && v.applied === "" && v.search === "") return;
    if (searchTimer) clearTimeout(searchTimer);
    view.patch({ place, search: "", applied: "", searchSection: false });
    selection.set(EMPTY_SELECTION);
  }

  function toggleChip(chip: Chip): void {
    const k = chipKey(chip);
    view.set((v) => ({ ...v, chips: v.chips.some((c) => chipKey(c) === k) ? v.chips.filter((c) => chipKey(c) !== k) : [...v.chips, chip] }));
  }

  function onlyChip(chip: Chip): void {
    if (searchTimer) clearTimeout(searchTimer);
    view.patch({ place: ALL, chips: [chip], search: "", applied: "", searchSection: false });
    selection.set(EMPTY_SELECTION);
  }

  const clearChips = () => view.patch({ chips: [] });

  /** A sort key: the same key keeps its direction unless one is given. */
  function setSort(sort: SortKey, reverse?: boolean): void {
    const v = view.get();
    view.patch({ sort, reverse: reverse ?? (sort === v.sort ? v.reverse : false) });
  }

  function switchSpace(space: Space): void {
    const v = view.get();
    if (v.space === space && v.place.kind === "all" && v.chips.length === 0 && v.applied === "") return;
    if (searchTimer) clearTimeout(searchTimer);
    const mode = modeFor(library.get(), space, v.lastNonTreeMode);
    view.patch({ space, place: ALL, chips: [], search: "", applied: "", searchSection: false, details: false, mode });
    selection.set(EMPTY_SELECTION);
    facets.refreshFacets(0);
  }

  function setMode(mode: Mode): void {
    const v = view.get();
    rememberMode(library.get(), v.space, mode);
    const patch: Partial<ViewState> = { mode };
    if (mode !== "tree") patch.lastNonTreeMode = mode;
    if (mode !== "tree" && v.space === "comic" && v.comicsViewMode === "series") patch.comicsViewMode = "issues";
    view.patch(patch);
  }

  const setSize = (size: CoverSize) => view.patch({ size });

  // ---- selection

  let clickSeq = 0;

  async function clickRow(index: number, mods: ClickMods = {}): Promise<void> {
    const mine = ++clickSeq;
    const before = selection.get();
    const row = pager.rowAt(index) ?? (await pager.waitRow(index));
    if (!row || mine !== clickSeq || selection.get() !== before) return;
    const s = selection.get();
    if (mods.shift && s.anchor !== null) {
      const query = settledQuery();
      try {
        const ids = await rangeIds(s.anchor, index, (a, b) => pager.loadedIds(a, b), (offset, limit) => api.zerezIds(query, offset, limit));
        if (mine !== clickSeq || selection.get() !== before) return;
        selection.set(clickRange(s, index, ids, !!mods.toggle));
      } catch {
        /* the selection stays as it was */
      }
      return;
    }
    selection.set(clickSingle(s, index, row.id, !!mods.toggle));
  }

  function focusRow(index: number | null): void {
    clickSeq += 1;
    selection.patch({ focus: index });
  }

  const selectAll = () => {
    clickSeq += 1;
    selection.set(selectEverything);
  };
  const clear = () => {
    clickSeq += 1;
    selection.set(clearSelection);
  };

  /** Opens the details for a row, selecting it first when it is not selected. */
  async function openDetailsFor(index: number): Promise<void> {
    const row = pager.rowAt(index) ?? (await pager.waitRow(index));
    if (!row) return;
    const s = selection.get();
    const chosen = s.all ? !s.ids.has(row.id) : s.ids.has(row.id);
    if (!chosen) selection.set(clickSingle(s, index, row.id, false));
    if (!isEmptySelection(selection.get())) view.patch({ details: true });
  }

  /** From other views: All books, the book alone, its details, and focus on its row once known. */
  function reveal(id: number): void {
    if (searchTimer) clearTimeout(searchTimer);
    view.patch({ place: ALL, chips: [], search: "", applied: "", searchSection: false, details: true });
    selection.set({ all: false, ids: new Set([id]), anchor: null, focus: null });
    afterLoad(() => {
      const hit = pager.findLoaded(id);
      if (!hit) return;
      selection.patch({ anchor: hit.index, focus: hit.index });
      list?.scrollToRow(hit.index);
    });
  }

  const settledQuery = (): BookQuery => queryOf(settled.get());
  const bookSelection = (): BookSelection => toBookSelection(selection.get(), settledQuery());

  // ---- changes from the back end

  let soonTimer: ReturnType<typeof setTimeout> | null = null;

  function takeChanges(event: ZerezChanged): void {
    const d = follower.take(event, {
      importRunning: importRunning.get(),
      listEmpty: pager.state.get().count === 0,
      listFits: list?.allOnScreen() ?? false,
    });
    changeCounter.set(follower.counter);
    if (d.gone.length) {
      const before = selection.get();
      const wereSelection = !before.all && before.ids.size > 0 && [...before.ids].every((id) => d.gone.includes(id));
      let lowest: number | null = null;
      if (wereSelection) {
        for (const id of d.gone) {
          const hit = pager.findLoaded(id);
          if (hit && (lowest === null || hit.index < lowest)) lowest = hit.index;
        }
      }
      const after = withoutBooks(before, d.gone);
      selection.set(after);
      if (lowest !== null) {
        const at = lowest;
        const kept = selection.get();
        afterLoad(() => {
          if (selection.get() !== kept) return;
          const last = pager.state.get().count - 1;
          if (last >= 0) selection.patch({ focus: Math.min(at, last), anchor: Math.min(at, last) });
        });
      }
    }
    if (d.refreshFacets) facets.refreshFacets();
    else if (d.refreshTotals) facets.refreshTotals();
    if (d.reloadNow) {
      newBooks.set({ count: 0, marked: newBooks.get().marked });
      pager.invalidate();
    } else {
      newBooks.patch({ count: follower.newCount });
      if (d.reloadSoon && !soonTimer) {
        soonTimer = setTimeout(() => {
          soonTimer = null;
          follower.shown();
          newBooks.patch({ count: 0 });
          pager.invalidate();
        }, LATE_RELOAD_MS);
      }
    }
  }

  let markTimer: ReturnType<typeof setTimeout> | null = null;

  /** "Show": reread now, then briefly mark the new books that are on screen. */
  function showNewBooks(): void {
    const fresh = follower.shown();
    newBooks.set({ count: 0, marked: new Set() });
    pager.invalidate();
    afterLoad(() => {
      const marked = booksToMark(fresh, list?.onScreen() ?? []);
      if (!marked.length) return;
      newBooks.patch({ marked: new Set(marked) });
      if (markTimer) clearTimeout(markTimer);
      markTimer = setTimeout(() => newBooks.patch({ marked: new Set() }), 240 + 55 * marked.length);
    });
  }

  function invalidated(): void {
    follower.reset();
    changeCounter.set(follower.counter);
    newBooks.set({ count: 0, marked: new Set() });
    selection.set(EMPTY_SELECTION);
    forgetFailedCovers();
    facets.refreshFacets(0);
    pager.invalidate();
  }

  function followImport(status: ImportStatus): void {
    const was = importRunning.get();
    const now = status?.state === "running";
    importRunning.set(now);
    if (was && !now && status.state !== "idle") facets.refreshFacets();
  }

  // ---- the open library

  /** Called when the status says open; another library starts the whole view over. */
  function openLibrary(lib: LibraryRef & { readOnly: boolean }): void {
    const before = library.get();
    const other = (before.uid ?? before.path) !== (lib.uid ?? lib.path);
    library.set(lib);
    if (!other) return;
    const v = view.get();
    if (searchTimer) clearTimeout(searchTimer);
    facets.reset();
    pager.forget();
    follower.reset();
    changeCounter.set(follower.counter);
    newBooks.set({ count: 0, marked: new Set() });
    selection.set(EMPTY_SELECTION);
    lastKey = "";
    const mode = modeFor(lib, v.space, v.lastNonTreeMode);
    view.set({ ...v, place: ALL, chips: [], search: "", applied: "", searchSection: false, details: false, mode });
    followView();
    facets.refreshFacets(0);
  }

  let stops: Promise<() => void>[] = [];
  function start(): () => void {
    stops = [api.onZerezChanged(takeChanges), api.onLibraryInvalidated(invalidated), api.onImportProgress(followImport)];
    api.libraryImportStatus().then(followImport, () => {});
    return () => {
      for (const s of stops) s.then((off) => off(), () => {});
      stops = [];
    };
  }

  return {
    view,
    settled,
    pager,
    selection,
    facets,
    changeCounter,
    newBooks,
    library,
    importRunning,
    start,
    openLibrary,
    goTo,
    toggleChip,
    onlyChip,
    clearChips,
    setSearch,
    applySearch: () => applyNow(view.get().search),
    setSort,
    setSearchSection: (on: boolean) => view.patch({ searchSection: on }),
    switchSpace,
    setMode,
    setSize,
    setTreeFilenames: (on: boolean) => view.patch({ treeShowFilenames: on }),
    setShelf: (on: boolean) => view.patch({ shelf: on }),
    setDetails: (on: boolean) => view.patch({ details: on }),
    toggleSidebar: () => view.patch({ sidebar: !view.get().sidebar }),
    setComicsViewMode: (mode: ViewState["comicsViewMode"]) => view.patch({ comicsViewMode: mode }),
    clickRow,
    focusRow,
    openDetailsFor,
    selectAll,
    clear,
    reveal,
    settledQuery,
    bookSelection,
    showNewBooks,
    takeChanges,
    invalidated,
    refreshFacets: (ms?: number) => facets.refreshFacets(ms),
    registerList(handle: ListHandle | null) {
      list = handle;
    },
    get list() {
      return list;
    },
  };
}

export type Browse = ReturnType<typeof createBrowse>;

let shared: Browse | null = null;
/** The main window's one library view. */
export function browse(): Browse {
  return (shared ??= createBrowse());
}
