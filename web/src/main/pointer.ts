// Pointer gestures of the book list: dragging books (onto sidebar targets, or to reorder
// them by hand) and the rubber band that selects the books whose cells it touches.
import { t } from "../i18n/instance";
import { libraryApi } from "../library/api";
import type { Geometry } from "../library/geometry";
import { idSlices, isSelected, type SelectionState } from "../library/selection";
import type { BookRow } from "../library/types";
import { showToast } from "../kit";
import { lib, toggleKey } from "./common";
import { selectionFor, setFavourite, trashBooks } from "./actions";

const DRAG_START = 6;
const BAND_START = 4;
const EDGE_LIST = 48;
const STEP_LIST = 14;
const EDGE_SIDEBAR = 48;
const STEP_SIDEBAR = 10;
const EDGE_BAND = 36;
const STEP_BAND = 28;
const PAD_LEFT = 24;

const TARGETS = "[data-drop-favourites], [data-drop-trash], [data-drop-collection], [data-drop-device], [data-smart-nodrop]";

/** Swallows the click that ends a gesture, so it does not select anew. */
function swallowClick(): void {
  const stop = (e: Event) => {
    e.stopPropagation();
    e.preventDefault();
  };
  window.addEventListener("click", stop, { capture: true, once: true });
  setTimeout(() => window.removeEventListener("click", stop, { capture: true }), 0);
}

function edgeScroll(el: Element, y: number, edge: number, step: number): number {
  const r = el.getBoundingClientRect();
  if (y < r.top + edge) return -Math.ceil(step * Math.min(1, (r.top + edge - y) / edge));
  if (y > r.bottom - edge) return Math.ceil(step * Math.min(1, (y - (r.bottom - edge)) / edge));
  return 0;
}

type DragSetup = { row: BookRow; index: number; box: HTMLElement; geometry: Geometry; top: number; canReorder: boolean; reversed: boolean };

/** The cell under a point of the list: where dragged books would land. */
export function landingIndex(x: number, y: number, g: Geometry, count: number, padLeft = PAD_LEFT): number {
  const row = Math.max(0, Math.floor(y / g.rowHeight));
  const col = Math.max(0, Math.min(g.columns, Math.floor((x - padLeft + g.gap / 2) / (g.cardWidth + g.gap))));
  return Math.max(0, Math.min(count, row * g.columns + col));
}

/** Indexes of the selected books among the loaded rows, in list order, or null when one is not loaded. */
function loadedSelection(s: SelectionState): { ids: number[]; at: number[] } | null {
  if (s.all) return null;
  const ids: number[] = [];
  const at: number[] = [];
  const { count } = lib.pager.state.get();
  for (let i = 0; i < count && ids.length < s.ids.size; i++) {
    const r = lib.pager.rowAt(i);
    if (r && s.ids.has(r.id)) {
      ids.push(r.id);
      at.push(i);
    }
  }
  return ids.length === s.ids.size ? { ids, at } : null;
}

export function startBookDrag(e: React.PointerEvent, setup: DragSetup): void {
  if (e.button !== 0 || e.pointerType === "touch" || e.shiftKey || e.ctrlKey || e.metaKey || e.altKey) return;
  const x0 = e.clientX;
  const y0 = e.clientY;
  let dragging = false;
  let ghost: HTMLElement | null = null;
  let marker: HTMLElement | null = null;
  let target: HTMLElement | null = null;
  let landing: number | null = null;
  let lastX = x0;
  let lastY = y0;
  let frame = 0;
  const { box, geometry: g } = setup;

  const begin = () => {
    dragging = true;
    if (!isSelected(lib.selection.get(), setup.row.id)) void lib.clickRow(setup.index);
    const { count } = selectionFor(setup.row);
    ghost = document.createElement("div");
    ghost.className = "zb drag-ghost";
    ghost.textContent = count > 1 ? String(count) : setup.row.title;
    document.body.appendChild(ghost);
    document.documentElement.classList.add("is-dragging-books");
    frame = requestAnimationFrame(tick);
  };

  const tick = () => {
    frame = 0;
    if (!dragging) return;
    const dy = edgeScroll(box, lastY, EDGE_LIST, STEP_LIST);
    const inBox = box.contains(document.elementFromPoint(lastX, lastY));
    if (dy && inBox) box.scrollTop += dy;
    const sidebar = document.querySelector(".sidebar-body");
    if (sidebar?.contains(document.elementFromPoint(lastX, lastY))) sidebar.scrollTop += edgeScroll(sidebar, lastY, EDGE_SIDEBAR, STEP_SIDEBAR);
    place();
    frame = requestAnimationFrame(tick);
  };

  const place = () => {
    if (ghost) ghost.style.transform = `translate(${lastX + 12}px, ${lastY + 12}px)`;
    const under = document.elementFromPoint(lastX, lastY) as HTMLElement | null;
    const next = under?.closest<HTMLElement>(TARGETS) ?? null;
    if (next !== target) {
      target?.classList.remove("is-drop-target", "is-drop-refused");
      target = next;
      target?.classList.add(target.hasAttribute("data-smart-nodrop") ? "is-drop-refused" : "is-drop-target");
    }
    landing = null;
    if (!target && setup.canReorder && under && box.contains(under)) {
      const r = box.getBoundingClientRect();
      const count = lib.pager.state.get().count;
      landing = landingIndex(lastX - r.left, lastY - r.top + box.scrollTop - setup.top, g, count);
      marker ??= Object.assign(document.createElement("div"), { className: "drop-marker" });
      box.firstElementChild?.appendChild(marker);
      const row = Math.floor(landing / g.columns);
      const col = landing % g.columns;
      marker.style.transform = `translate(${PAD_LEFT + col * (g.cardWidth + g.gap) - g.gap / 2}px, ${setup.top + row * g.rowHeight}px)`;
      marker.style.height = `${g.rowHeight - g.gap}px`;
    } else marker?.remove();
  };

  const end = (drop: boolean) => {
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", up, true);
    window.removeEventListener("keydown", key, true);
    if (!dragging) return;
    swallowClick();
    dragging = false;
    cancelAnimationFrame(frame);
    ghost?.remove();
    marker?.remove();
    target?.classList.remove("is-drop-target", "is-drop-refused");
    document.documentElement.classList.remove("is-dragging-books");
    if (!drop) return;
    const { selection, count, title } = selectionFor(setup.row);
    if (target?.hasAttribute("data-drop-trash")) return trashBooks(selection, count, title);
    if (target?.hasAttribute("data-drop-favourites")) {
      setFavourite(selection, true, count > 1 ? "selection" : `book:${setup.row.id}`);
      return void showToast({ message: t("library:drop.favourites", { to: t("sidebar:favourites") }) });
    }
    if (target) return;
    if (landing !== null) reorder(landing, setup.reversed);
  };

  const move = (ev: PointerEvent) => {
    lastX = ev.clientX;
    lastY = ev.clientY;
    if (!dragging && Math.hypot(lastX - x0, lastY - y0) >= DRAG_START) begin();
    if (dragging) place();
  };
  const up = () => end(true);
  const key = (ev: KeyboardEvent) => {
    if (ev.key !== "Escape" || !dragging) return;
    ev.preventDefault();
    ev.stopPropagation();
    end(false);
  };
  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", up, true);
  window.addEventListener("keydown", key, true);
}

/** Moves the selected books to a landing place: at once in the loaded pages, then in the back end. */
function reorder(landing: number, reversed: boolean): void {
  const chosen = loadedSelection(lib.selection.get());
  if (!chosen) return;
  const { ids, at } = chosen;
  const untouched = at.every((i, k) => i === at[0] + k) && landing >= at[0] && landing <= at[at.length - 1] + 1;
  if (untouched) return;
  const first = lib.pager.moveRows(ids, landing);
  if (first === null) return lib.pager.invalidate();
  lib.selection.patch({ anchor: first, focus: first });
  let before = lib.pager.rowAt(first - 1)?.id ?? null;
  let after = lib.pager.rowAt(first + ids.length)?.id ?? null;
  let sent = ids;
  if (reversed) {
    sent = [...ids].reverse();
    [before, after] = [after, before];
  }
  libraryApi.zerezReorder(sent, before, after).catch(() => lib.pager.invalidate());
}

type BandSetup = { box: HTMLElement; geometry: Geometry; top: number; count: number };

/** Indexes whose cells a rectangle (list coordinates, rows from `top`) touches. */
export function cellsTouched(rect: { x1: number; y1: number; x2: number; y2: number }, g: Geometry, count: number, padLeft = PAD_LEFT): number[] {
  const out: number[] = [];
  const r1 = Math.max(0, Math.floor(rect.y1 / g.rowHeight));
  const r2 = Math.floor(rect.y2 / g.rowHeight);
  for (let r = r1; r <= r2; r++) {
    for (let c = 0; c < g.columns; c++) {
      const index = r * g.columns + c;
      if (index >= count) return out;
      if (!g.list) {
        const left = padLeft + c * (g.cardWidth + g.gap);
        if (left > rect.x2 || left + g.cardWidth < rect.x1) continue;
        const top = r * g.rowHeight;
        const height = g.cardHeight;
        if (top + height < rect.y1) continue;
      }
      out.push(index);
    }
  }
  return out;
}

async function idsAt(indexes: number[]): Promise<number[]> {
  const known: number[] = [];
  const missing: number[] = [];
  for (const i of indexes) {
    const r = lib.pager.rowAt(i);
    if (r) known.push(r.id);
    else missing.push(i);
  }
  if (!missing.length) return known;
  const lo = Math.min(...missing);
  const hi = Math.max(...missing);
  const query = lib.settledQuery();
  const blocks = await Promise.all(idSlices(lo, hi).map((s) => libraryApi.zerezIds(query, s.offset, s.limit)));
  const flat = blocks.flat();
  for (const i of missing) if (flat[i - lo] !== undefined) known.push(flat[i - lo]);
  return known;
}

export function startRubberBand(e: React.PointerEvent, setup: BandSetup): void {
  if (e.button !== 0) return;
  const { box, geometry: g } = setup;
  const start = lib.selection.get();
  const mode = e.shiftKey ? "add" : toggleKey(e) ? "toggle" : "replace";
  const r0 = box.getBoundingClientRect();
  const x0 = e.clientX - r0.left;
  const y0 = e.clientY - r0.top + box.scrollTop;
  let band: HTMLElement | null = null;
  let lastX = e.clientX;
  let lastY = e.clientY;
  let frame = 0;
  let version = 0;

  const rect = () => {
    const r = box.getBoundingClientRect();
    const x = lastX - r.left;
    const y = lastY - r.top + box.scrollTop;
    return { x1: Math.min(x0, x), y1: Math.min(y0, y), x2: Math.max(x0, x), y2: Math.max(y0, y) };
  };

  const apply = async (final: boolean) => {
    const mine = ++version;
    const a = rect();
    const indexes = cellsTouched({ x1: a.x1, y1: a.y1 - setup.top, x2: a.x2, y2: a.y2 - setup.top }, g, setup.count);
    const ids = final ? await idsAt(indexes) : indexes.map((i) => lib.pager.rowAt(i)?.id).filter((id): id is number => id !== undefined);
    if (mine !== version && !final) return;
    const next = new Set(mode === "replace" ? [] : start.ids);
    if (mode === "replace" || start.all === false) {
      for (const id of ids) {
        if (mode === "toggle" && start.ids.has(id)) next.delete(id);
        else next.add(id);
      }
      lib.selection.set({ all: mode === "replace" ? false : start.all, ids: next, anchor: indexes[0] ?? null, focus: indexes[0] ?? start.focus });
    } else {
      // With "all", books touched leave (or, toggled, join) the exclusions.
      for (const id of ids) {
        if (mode === "toggle" && !start.ids.has(id)) next.add(id);
        else next.delete(id);
      }
      lib.selection.set({ ...start, ids: next });
    }
  };

  const draw = () => {
    if (!band) return;
    const a = rect();
    Object.assign(band.style, { left: `${a.x1}px`, top: `${a.y1}px`, width: `${a.x2 - a.x1}px`, height: `${a.y2 - a.y1}px` });
  };

  const tick = () => {
    frame = 0;
    if (!band) return;
    const dy = edgeScroll(box, lastY, EDGE_BAND, STEP_BAND);
    if (dy) {
      box.scrollTop += dy;
      draw();
      void apply(false);
    }
    frame = requestAnimationFrame(tick);
  };

  const move = (ev: PointerEvent) => {
    lastX = ev.clientX;
    lastY = ev.clientY;
    if (!band && Math.hypot(ev.clientX - e.clientX, ev.clientY - e.clientY) >= BAND_START) {
      band = Object.assign(document.createElement("div"), { className: "rubber-band" });
      box.firstElementChild?.appendChild(band);
      frame = requestAnimationFrame(tick);
    }
    if (band) {
      draw();
      void apply(false);
    }
  };
  const finish = (keep: boolean) => {
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", up, true);
    window.removeEventListener("keydown", key, true);
    cancelAnimationFrame(frame);
    if (!band) {
      if (keep) lib.clear();
      return;
    }
    swallowClick();
    band.remove();
    band = null;
    if (keep) void apply(true).catch(() => {});
    else lib.selection.set(start);
  };
  const up = () => finish(true);
  const key = (ev: KeyboardEvent) => {
    if (ev.key !== "Escape") return;
    ev.preventDefault();
    ev.stopPropagation();
    finish(false);
  };
  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", up, true);
  window.addEventListener("keydown", key, true);
}
