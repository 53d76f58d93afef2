// The book list in its grid, shelf and list layouts: one virtual scroll box over the pager's rows.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import type { TFunction } from "i18next";
import { CoverImage, FavouriteMark, FavouriteToggle, FormatLabel, Icon, ProgressGroove, Skeleton, cx } from "../kit";
import { clockTime, numberText, parseDay, percentText, shortDate, sizeText } from "../i18n/format";
import { currentLanguage } from "../i18n/instance";
import { coverAddress } from "../library/covers";
import { geometry, ribbonTilt, shelfFactor, type Geometry } from "../library/geometry";
import { isSelected } from "../library/selection";
import { slotRows } from "../library/slots";
import type { BookRow, SortKey } from "../library/types";
import { prefsStore } from "../runtime/prefs";
import { platformKind } from "../runtime/environment";
import { lib, toggleKey, useReadOnly } from "./common";
import { readBook, selectionFor, setFavourite } from "./actions";
import { BookMenu, type MenuAt } from "./BookMenu";
import { frameUi } from "./frameUi";
import { startBookDrag, startRubberBand } from "./pointer";

const OVERSCAN_LIST = 10;
const OVERSCAN_CARDS = 2;

function useBoxWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

function rootRem(): number {
  const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(size) && size > 0 ? size : 16;
}

export function BookList({ trash = false, header }: { trash?: boolean; header?: ReactNode }) {
  const { t } = useTranslation("library");
  const words = useMemo(() => cardWords(t), [t]);
  const settled = lib.settled.use();
  const size = lib.view.use((v) => v.size);
  const pagerState = lib.pager.state.use();
  const selection = lib.selection.use();
  const scale = prefsStore.use((p) => p.uiScale);
  const doubleClick = prefsStore.use((p) => p.doubleClick);
  const marked = lib.newBooks.use((n) => n.marked);
  const readOnly = useReadOnly();
  const mode = trash ? "list" : settled.mode === "tree" ? "list" : settled.mode;
  const box = useRef<HTMLDivElement>(null);
  const headerRef = useRef<HTMLDivElement>(null);
  const width = useBoxWidth(box);
  const [headerHeight, setHeaderHeight] = useState(0);
  const g: Geometry = useMemo(() => geometry(mode, width || 800, size, scale, rootRem()), [mode, width, size, scale]);
  const count = pagerState.count;
  const rows = Math.ceil(count / g.columns);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const wantFocus = useRef(false);

  useLayoutEffect(() => {
    const el = headerRef.current;
    if (!el) return setHeaderHeight(0);
    setHeaderHeight(el.offsetHeight);
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => setHeaderHeight(el.offsetHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, [header]);

  const listHead = g.list ? g.headerHeight : 0;
  // Rows drawn beyond the screen help a slow scroll; a scroll that jumps a screen or more
  // at a time lands on rows not drawn anyway, so such a step draws the screen alone.
  // While it jumps, the cards stand in as their empty frames, cheap to draw, and come in
  // full once a frame has gone by without a jump.
  const lastStart = useRef(0);
  const jumps = useRef({ count: 0, on: false });
  const rangeExtractor = useCallback((range: Range) => {
    const jump = Math.abs(range.startIndex - lastStart.current) > range.endIndex - range.startIndex + 1;
    lastStart.current = range.startIndex;
    if (jump) jumps.current = { count: jumps.current.count + 1, on: true };
    return defaultRangeExtractor(jump ? { ...range, overscan: 0 } : range);
  }, []);
  const [, settleJump] = useState(0);
  const still = useRef({ first: -1, last: -1, on: false });
  const stayed = useCallback(() => still.current.on, []);
  const virtualizer = useVirtualizer({
    rangeExtractor,
    count: rows,
    getScrollElement: () => box.current,
    estimateSize: () => g.rowHeight,
    overscan: g.list ? OVERSCAN_LIST : OVERSCAN_CARDS,
    paddingStart: headerHeight + listHead,
    initialRect: { width: 800, height: 600 },
  });

  // Rows change height with the layout: measure again, and keep the focused book in its place.
  const shape = `${g.columns}:${g.rowHeight}:${g.list}`;
  const lastShape = useRef(shape);
  useLayoutEffect(() => {
    if (lastShape.current === shape) return;
    lastShape.current = shape;
    virtualizer.measure();
    const focus = lib.selection.get().focus;
    if (focus !== null) virtualizer.scrollToIndex(Math.floor(focus / g.columns), { align: "auto" });
  }, [shape]);

  // A new query starts at the top, and so does opening the shelf row.
  const key = pagerState.key;
  useLayoutEffect(() => {
    box.current?.scrollTo({ top: 0 });
  }, [key, !!header]);

  const items = virtualizer.getVirtualItems();
  const jumping = jumps.current.on;
  const jumpCount = jumps.current.count;
  useEffect(() => {
    if (!jumping) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        if (jumps.current.count !== jumpCount) return;
        jumps.current = { count: jumpCount, on: false };
        still.current.on = true;
        settleJump((n) => n + 1);
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [jumping, jumpCount]);
  const first = items.length ? items[0].index : 0;
  const last = items.length ? items[items.length - 1].index : -1;
  // Whether the drawn rows have held still through the frames the cover queue waits for:
  // covers of cards drawn then (a jump came to rest, or the rows of a screen that stopped
  // arrived) start at their turn at once.
  if (still.current.first !== first || still.current.last !== last) still.current = { first, last, on: false };
  useEffect(() => {
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        if (still.current.first === first && still.current.last === last) still.current.on = true;
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [first, last]);
  // As many row slots as the most rows drawn at once in this layout.
  const slots = useRef({ shape, count: 0 });
  if (slots.current.shape !== shape) slots.current = { shape, count: 0 };
  slots.current.count = Math.max(slots.current.count, last - first + 1);
  const slotCount = slots.current.count;
  useEffect(() => {
    if (last >= first) lib.pager.ensure(first * g.columns, (last + 1) * g.columns);
  }, [first, last, g.columns, key, count]);

  const focusIndex = selection.focus ?? (count > 0 ? Math.min(count - 1, first * g.columns) : null);

  const rowsPerScreen = () => Math.max(1, Math.floor((box.current?.clientHeight ?? g.rowHeight) / g.rowHeight));

  /** Focuses a drawn card; until it is drawn the box holds the focus and the wish stays. An empty frame standing in for the card is no place for it: the card replaces it. */
  const domFocus = useCallback((index: number): boolean => {
    const el = box.current?.querySelector<HTMLElement>(`[data-index="${index}"][data-book]`);
    if (el) el.focus({ preventScroll: true });
    else if (!box.current?.contains(document.activeElement)) box.current?.focus({ preventScroll: true });
    return !!el;
  }, []);

  // A focus moved by code (after books left the list) follows into the box when it was there.
  useEffect(() => {
    const active = document.activeElement;
    if (selection.focus !== null && (active === document.body || box.current?.contains(active))) wantFocus.current = true;
  }, [selection.focus]);

  useEffect(() => {
    if (!wantFocus.current || focusIndex === null) return;
    if (domFocus(focusIndex)) wantFocus.current = false;
  });

  const moveTo = (index: number, e?: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => {
    if (count === 0) return;
    const i = Math.max(0, Math.min(count - 1, index));
    virtualizer.scrollToIndex(Math.floor(i / g.columns), { align: "auto" });
    wantFocus.current = true;
    if (e && toggleKey(e)) lib.focusRow(i);
    else if (e?.shiftKey) {
      const s = lib.selection.get();
      if (s.anchor === null && s.focus !== null) lib.selection.patch({ anchor: s.focus });
      void lib.clickRow(i, { shift: true });
    } else void lib.clickRow(i);
  };

  useEffect(() => {
    lib.registerList({
      focusList: () => {
        const i = lib.selection.get().focus ?? (count > 0 ? first * g.columns : null);
        if (i === null) return box.current?.focus();
        virtualizer.scrollToIndex(Math.floor(i / g.columns), { align: "auto" });
        wantFocus.current = true;
        lib.focusRow(i);
      },
      focusRow: (i) => {
        virtualizer.scrollToIndex(Math.floor(i / g.columns), { align: "auto" });
        wantFocus.current = true;
        lib.focusRow(i);
        requestAnimationFrame(() => domFocus(i) && (wantFocus.current = false));
      },
      scrollToRow: (i) => virtualizer.scrollToIndex(Math.floor(i / g.columns), { align: "auto" }),
      allOnScreen: () => (box.current ? virtualizer.getTotalSize() <= box.current.clientHeight : false),
      rowOnScreen: (i) => {
        const r = Math.floor(i / g.columns);
        const el = box.current;
        if (!el) return false;
        const top = headerHeight + listHead + r * g.rowHeight;
        return top + g.rowHeight > el.scrollTop && top < el.scrollTop + el.clientHeight;
      },
      onScreen: () => {
        const out: { index: number; id: number }[] = [];
        const el = box.current;
        if (!el) return out;
        const top = Math.max(0, Math.floor((el.scrollTop - headerHeight - listHead) / g.rowHeight));
        const bottom = Math.ceil((el.scrollTop + el.clientHeight - headerHeight - listHead) / g.rowHeight);
        for (let r = top; r <= bottom; r++)
          for (let c = 0; c < g.columns; c++) {
            const row = lib.pager.rowAt(r * g.columns + c);
            if (row) out.push({ index: r * g.columns + c, id: row.id });
          }
        return out;
      },
    });
    return () => lib.registerList(null);
  }, [g, count, first, headerHeight, listHead]);

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (count === 0 || focusIndex === null) return;
    const i = focusIndex;
    const cols = g.columns;
    const mods = { shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey };
    const plain = !e.altKey && !(platformKind === "mac" ? e.ctrlKey : e.metaKey);
    let handled = true;
    if (e.key === "ArrowRight" && cols > 1 && plain) moveTo(i + 1, mods);
    else if (e.key === "ArrowLeft" && cols > 1 && plain) moveTo(i - 1, mods);
    else if (e.key === "ArrowDown" && plain) {
      const lastRow = Math.floor((count - 1) / cols);
      const row = Math.floor(i / cols);
      if (row < lastRow) moveTo(Math.min(count - 1, i + cols), mods);
    } else if (e.key === "ArrowUp" && plain) {
      if (i - cols >= 0) moveTo(i - cols, mods);
    } else if (e.key === "PageDown" && plain) moveTo(i + Math.max(1, rowsPerScreen() - 1) * cols, mods);
    else if (e.key === "PageUp" && plain) moveTo(i - Math.max(1, rowsPerScreen() - 1) * cols, mods);
    else if (e.key === "Home" && plain) moveTo(0, mods);
    else if (e.key === "End" && plain) moveTo(count - 1, mods);
    else if (e.key === " " && (platformKind === "mac" ? e.altKey : e.ctrlKey) && !e.shiftKey) {
      if (!e.repeat) {
        const row = lib.pager.rowAt(i);
        if (row) void lib.clickRow(i, { toggle: true });
      }
    } else if (e.key === " " && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
      if (lib.view.get().details) lib.setDetails(false);
      else void lib.openDetailsFor(i);
    } else if (e.key === " " && e.shiftKey) {
      /* nothing */
    } else if (e.key === "Enter" && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
      if (trash) void lib.openDetailsFor(i);
      else {
        const s = lib.selection.get();
        const several = (s.all || s.ids.size > 1) && isSelected(s, lib.pager.rowAt(i)?.id ?? -1);
        void lib.openDetailsFor(i).then(() => !readOnly && frameUi.patch({ editTitle: several ? "authors" : "title" }));
      }
    } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      const row = lib.pager.rowAt(i);
      const el = box.current?.querySelector<HTMLElement>(`[data-index="${i}"]`);
      if (row && el) {
        const r = el.getBoundingClientRect();
        if (!isSelected(lib.selection.get(), row.id)) void lib.clickRow(i);
        setMenu({ row, x: r.left + 16, y: r.top + 16 });
      }
    } else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  };

  // Stable handlers, so that cards already drawn are not drawn again on every scroll step.
  const live = useRef({ doubleClick, trash });
  live.current = { doubleClick, trash };
  const onClickBook = useCallback((e: MouseEvent, index: number) => {
    if (e.button !== 0) return;
    box.current?.focus({ preventScroll: true });
    wantFocus.current = true;
    void lib.clickRow(index, { shift: e.shiftKey, toggle: toggleKey(e) });
  }, []);

  const onDoubleBook = useCallback((row: BookRow, index: number) => {
    if (live.current.doubleClick === "read" && row.readable && !live.current.trash) readBook(row);
    else void lib.openDetailsFor(index);
  }, []);

  const onMenuBook = useCallback((e: MouseEvent, row: BookRow, index: number) => {
    e.preventDefault();
    if (!isSelected(lib.selection.get(), row.id)) void lib.clickRow(index);
    setMenu({ row, x: e.clientX, y: e.clientY });
  }, []);

  const canReorder = !trash && settled.sort === "custom" && (mode === "grid" || mode === "shelf") && !readOnly && count > 1 && !pagerState.loading;

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    const card = target.closest<HTMLElement>("[data-index]");
    if (card) {
      if (target.closest("button, a, input")) return;
      const index = Number(card.dataset.index);
      const row = lib.pager.rowAt(index);
      if (row) startBookDrag(e, { row, index, box: box.current!, geometry: g, top: headerHeight + listHead, canReorder, reversed: settled.reverse });
      return;
    }
    if (target.closest("button, a, input, [role='columnheader'], .list-head, .list-header-area")) return;
    startRubberBand(e, { box: box.current!, geometry: g, top: headerHeight + listHead, count });
  };

  const lang = currentLanguage();
  return (
    <>
      <div
        ref={box}
        className={cx("book-list", `mode-${mode}`, trash && "is-trash", `size-${size}`, virtualizer.isScrolling && "is-scrolling")}
        role="listbox"
        aria-multiselectable="true"
        aria-label={t("list.label")}
        aria-busy={pagerState.loading || undefined}
        tabIndex={focusIndex === null ? 0 : -1}
        onKeyDown={onKey}
        onPointerDown={onPointerDown}
        style={{ "--card-w": `${g.cardWidth}px`, "--cover-h": `${g.coverHeight}px`, "--row-h": `${g.rowHeight}px`, "--gap": `${g.gap}px`, "--cols": g.columns } as React.CSSProperties}
      >
        <div className="list-sizer" style={{ height: virtualizer.getTotalSize() }}>
          {header ? (
            <div ref={headerRef} className="list-header-area">
              {header}
            </div>
          ) : null}
          {g.list ? <ListHead trash={trash} sort={settled.sort} reverse={settled.reverse} top={headerHeight} height={g.headerHeight} /> : null}
          {slotRows(first, last, slotCount).map((index, slot) => {
            const item = index === null ? undefined : items[index - first];
            if (!item) return <div key={slot} className="list-row is-idle" role="presentation" aria-hidden="true" />;
            const from = item.index * g.columns;
            const cells = [];
            for (let c = 0; c < g.columns && from + c < count; c++) {
              const index = from + c;
              const row = jumping ? undefined : lib.pager.rowAt(index);
              // An empty frame keeps its element by column, so a jump only renumbers it.
              const selected = row ? isSelected(selection, row.id) : false;
              cells.push(
                <Book
                  key={row ? row.id : `empty-${c}`}
                  row={row}
                  index={index}
                  mode={mode}
                  trash={trash}
                  selected={selected}
                  focused={focusIndex === index}
                  fresh={row ? marked.has(row.id) : false}
                  geometry={g}
                  lang={lang}
                  onClick={onClickBook}
                  onDouble={onDoubleBook}
                  onMenu={onMenuBook}
                  stayed={stayed}
                  readOnly={readOnly}
                  words={words}
                  t={t}
                />,
              );
            }
            return (
              <div key={slot} className="list-row" role="presentation" style={{ transform: `translateY(${item.start}px)`, height: g.rowHeight }}>
                {cells}
                {mode === "shelf" ? <span className="shelf-plank" aria-hidden="true" /> : null}
              </div>
            );
          })}
        </div>
      </div>
      <BookMenu at={menu} onClose={() => setMenu(null)} />
    </>
  );
}

function ListHead({ trash, sort, reverse, top, height }: { trash: boolean; sort: SortKey; reverse: boolean; top: number; height: number }) {
  const { t } = useTranslation("library");
  const cols: { key: string; label: string; sort?: SortKey }[] = trash
    ? [
        { key: "title", label: t("list.title") },
        { key: "authors", label: t("list.authors") },
        { key: "formats", label: t("list.formats") },
        { key: "size", label: t("list.size") },
        { key: "removed", label: t("list.removed") },
      ]
    : [
        { key: "title", label: t("list.title"), sort: "title" },
        { key: "authors", label: t("list.authors"), sort: "author" },
        { key: "series", label: t("list.series"), sort: "series" },
        { key: "formats", label: t("list.formats") },
        { key: "size", label: t("list.size") },
        { key: "added", label: t("list.added"), sort: "added" },
      ];
  const newestFirst = (k: SortKey) => k === "added" || k === "last_read";
  return (
    <div className="list-head" role="row" style={{ top, height }}>
      {cols.map((c) => {
        const sorted = trash ? c.key === "removed" : c.sort === sort;
        const descending = trash ? true : sorted && (newestFirst(sort) ? !reverse : reverse);
        const aria = sorted ? (descending ? "descending" : "ascending") : undefined;
        return (
          <div key={c.key} className={cx("list-col", `col-${c.key}`)} role="columnheader" aria-sort={aria}>
            {c.sort && !trash ? (
              <button type="button" className="col-sort" onClick={() => lib.setSort(c.sort!, sorted ? !reverse : false)}>
                {c.label}
                {sorted ? <Icon name={descending ? "arrow-down" : "arrow-up"} /> : null}
              </button>
            ) : (
              <span className="col-label">
                {c.label}
                {sorted ? <Icon name="arrow-down" /> : null}
              </span>
            )}
          </div>
        );
      })}
    </div>
  );
}

type BookProps = {
  row: BookRow | undefined;
  index: number;
  mode: "grid" | "shelf" | "list";
  trash: boolean;
  selected: boolean;
  focused: boolean;
  fresh: boolean;
  geometry: Geometry;
  lang: string;
  readOnly: boolean;
  onClick: (e: MouseEvent, index: number) => void;
  onDouble: (row: BookRow, index: number) => void;
  onMenu: (e: MouseEvent, row: BookRow, index: number) => void;
  stayed: () => boolean;
  words: CardWords;
  t: TFunction<"library">;
};

// The fixed words of a card, looked up once per language: each lookup costs several
// microseconds, and a fast scroll draws a hundred cards a frame.
type CardWords = ReturnType<typeof cardWords>;
const cardWords = (t: TFunction<"library">) => ({
  untitled: t("untitled"),
  unknownAuthor: t("unknownAuthor"),
  favourite: t("card.favourite"),
  favouriteAdd: t("menu.favouriteAdd"),
  favouriteRemove: t("menu.favouriteRemove"),
  readIt: t("card.readIt"),
  read: t("card.read"),
  setAside: t("card.setAside"),
});

export const authorsText = (row: BookRow) => (row.authors.length ? row.authors.join(", ") : "");

// The list's `t` comes in as a prop: a hook per card would subscribe each card drawn while scrolling.
const Book = memo(function Book({ row, index, mode, trash, selected, focused, fresh, geometry: g, lang, readOnly, onClick, onDouble, onMenu, stayed, words, t }: BookProps) {
  if (!row) {
    return (
      <div className={cx("book", mode === "list" ? "book-line" : `book-${mode}`, "is-empty")} data-index={index} role="option" aria-selected={false} aria-busy="true" tabIndex={-1}>
        {mode === "list" ? <Skeleton width="60%" height={10} /> : <Skeleton width={g.cardWidth} height={g.coverHeight} />}
      </div>
    );
  }
  const authors = authorsText(row) || words.unknownAuthor;
  const cover = (
    <CoverImage source={coverAddress(row.cover)} title={row.title || words.untitled} author={row.authors[0]} whole={!row.coverCrop} lazy stayed={stayed} className="book-cover" />
  );
  const common = {
    "data-index": index,
    "data-book": row.id,
    role: "option",
    "aria-selected": selected,
    tabIndex: focused ? 0 : -1,
    className: cx("book", mode === "list" ? "book-line" : `book-${mode}`, selected && "is-selected", focused && "is-focused", fresh && "is-new"),
    onClick: (e: MouseEvent) => onClick(e, index),
    onDoubleClick: () => onDouble(row, index),
    onContextMenu: (e: MouseEvent) => onMenu(e, row, index),
  };
  if (mode === "list") {
    return (
      <div {...common} aria-label={row.title}>
        <span className="list-col col-title">
          <span className="mini-cover">{cover}</span>
          <span className="book-title" dir="auto">
            {row.title || words.untitled}
          </span>
          {row.favourite ? <FavouriteMark label={words.favourite} size={14} /> : null}
        </span>
        <span className="list-col col-authors" dir="auto">
          {authors}
        </span>
        {trash ? null : (
          <span className="list-col col-series" dir="auto">
            {row.series ? `${row.series.name}${row.series.index !== undefined ? ` · ${numberText(row.series.index, lang)}` : ""}` : ""}
          </span>
        )}
        <span className="list-col col-formats">
          {row.formats.slice(0, 3).map((f) => (
            <FormatLabel key={f} text={f.toUpperCase()} />
          ))}
        </span>
        <span className="list-col col-size">{sizeText(row.size, lang)}</span>
        <span className="list-col col-added">{trash ? removedText(row.trashedAt, lang, t) : shortDate(row.addedAt, lang)}</span>
      </div>
    );
  }
  const comic = row.kind === "comic";
  const status = <StatusLine row={row} lang={lang} words={words} t={t} />;
  if (mode === "shelf") {
    const factor = shelfFactor(row.id, row.title);
    const full = { selection: { query: lib.settledQuery(), all: false, include: [row.id], exclude: [] }, key: `book:${row.id}` };
    return (
      <div {...common} aria-label={row.title}>
        <div className="shelf-book" style={{ height: Math.round(g.coverHeight * factor) }}>
          {cover}
          {row.status === "reading" ? <span className="reading-mark" aria-hidden="true" /> : null}
          <span className="shelf-fav" style={{ "--tilt": `${ribbonTilt(row.id)}deg` } as React.CSSProperties}>
            <FavouriteToggle
              value={row.favourite}
              size={18}
              tabIndex={-1}
              disabled={readOnly}
              label={words.favourite}
              addHint={words.favouriteAdd}
              removeHint={words.favouriteRemove}
              onChange={(on) => setFavourite(full.selection, on, full.key)}
            />
          </span>
        </div>
        <span className="shelf-title" dir="auto">
          {row.title || words.untitled}
        </span>
      </div>
    );
  }
  return (
    <div {...common} aria-label={row.title}>
      <div className="card-cover">
        {cover}
        {comic && row.series?.index !== undefined ? <span className="vol-pill">{t("card.vol", { n: numberText(row.series.index, lang) })}</span> : null}
        {row.favourite ? (
          <span className="card-ribbon" style={{ "--tilt": `${ribbonTilt(row.id)}deg` } as React.CSSProperties}>
            <FavouriteMark label={words.favourite} size={18} />
          </span>
        ) : null}
      </div>
      <span className="card-title" dir="auto">
        {row.title || words.untitled}
      </span>
      <span className="card-authors" dir="auto">
        {authors}
      </span>
      <span className="card-foot">
        {status}
        <span className="card-links">
          {row.readable ? (
            <button
              type="button"
              tabIndex={-1}
              className="card-link"
              onClick={(e) => {
                e.stopPropagation();
                readBook(row);
              }}
            >
              {words.readIt}
            </button>
          ) : null}
        </span>
      </span>
    </div>
  );
});

function removedText(at: string | undefined, lang: string, t: (k: string, o?: Record<string, unknown>) => string): string {
  const day = parseDay(at);
  if (!at || !day) return "";
  const now = new Date();
  const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const diff = Math.round((midnight(now) - midnight(new Date(at))) / 86_400_000);
  if (diff === 0) return t("list.today", { time: clockTime(at, lang) });
  if (diff === 1) return t("list.yesterday", { time: clockTime(at, lang) });
  return shortDate(at, lang);
}

function StatusLine({ row, lang, words, t }: { row: BookRow; lang: string; words: CardWords; t: TFunction<"library"> }) {
  const comic = row.kind === "comic";
  if (row.status === "finished") {
    return (
      <span className="card-status is-read">
        <Icon name="check" />
        {words.read}
        {comic && row.comicPages ? ` · ${t("card.pages", { n: numberText(row.comicPages, lang) })}` : ""}
      </span>
    );
  }
  if (row.status === "reading") {
    const p = Math.max(0, Math.min(1, row.progress ?? 0));
    const text = comic && row.comicPages ? t("card.page", { a: numberText(Math.max(1, Math.round(p * row.comicPages)), lang), b: numberText(row.comicPages, lang) }) : percentText(p * 100, lang);
    return (
      <span className="card-status is-reading">
        <ProgressGroove value={p * 100} label={text} />
        <span>{text}</span>
      </span>
    );
  }
  if (comic && row.comicPages) return <span className="card-status">{t("card.pages", { n: numberText(row.comicPages, lang) })}</span>;
  if (row.status === "set_aside") return <span className="card-status">{words.setAside}</span>;
  return <span className="card-status" />;
}

export { selectionFor };
