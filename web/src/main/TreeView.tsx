// The "Folders" layout: the library's folders as a tree, from the rows' file paths.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Button, CoverImage, EmptyState, FavouriteMark, FormatLabel, Icon, InlineMessage, ProgressGroove, QuietButton, Tooltip, cx } from "../kit";
import { numberText, percentText, sizeText } from "../i18n/format";
import { currentLanguage } from "../i18n/instance";
import { libraryApi } from "../library/api";
import { coverAddress } from "../library/covers";
import { queryKey } from "../library/query";
import { isSelected } from "../library/selection";
import { allFolderKeys, buildTree, defaultExpanded, flattenTree, markWords, type Folder, type TreeRow } from "../library/tree";
import type { BookQuery, BookRow } from "../library/types";
import { libraryKey } from "../library/view";
import { toCommandError } from "../runtime/command";
import { errorText } from "../runtime/errors";
import { libraryStatusStore } from "../runtime/libraryStatus";
import { prefsStore } from "../runtime/prefs";
import { platformKind } from "../runtime/environment";
import { lib, toggleKey, useReadOnly } from "./common";
import { readBook } from "./actions";
import { BookMenu, type MenuAt } from "./BookMenu";
import { frameUi } from "./frameUi";
import { authorsText } from "./BookList";

const PAGE = 1000;
const KEEP = 3;
const BIG = 5000;
const MAX_INDENT = 8;
const MEMORIES = 20;

const cache: { key: string; rows: BookRow[] }[] = [];

async function readAll(query: BookQuery): Promise<BookRow[]> {
  const first = await libraryApi.zerezWindow(query, 0, PAGE);
  const rows = [...first.rows];
  const offsets: number[] = [];
  for (let o = PAGE; o < first.count; o += PAGE) offsets.push(o);
  const rest = await Promise.all(offsets.map((o) => libraryApi.zerezWindow(query, o, PAGE)));
  for (const r of rest) rows.push(...r.rows);
  return rows;
}

function useAllRows(query: BookQuery): { rows: BookRow[] | null; error: unknown } {
  const counter = lib.changeCounter.use();
  const status = libraryStatusStore.use();
  const key = `${libraryKey(status ?? {})}|${queryKey(query)}|${counter}`;
  const [state, setState] = useState<{ key: string; rows: BookRow[] | null; error: unknown }>({ key: "", rows: null, error: null });
  useEffect(() => {
    const hit = cache.find((c) => c.key === key);
    if (hit) return setState({ key, rows: hit.rows, error: null });
    let alive = true;
    readAll(query).then(
      (rows) => {
        if (!alive) return;
        // A new change counter makes the older entries useless.
        for (let i = cache.length - 1; i >= 0; i--) if (!cache[i].key.endsWith(`|${counter}`)) cache.splice(i, 1);
        cache.push({ key, rows });
        while (cache.length > (rows.length > BIG ? 1 : KEEP)) cache.shift();
        setState({ key, rows, error: null });
      },
      (error) => alive && setState({ key, rows: null, error }),
    );
    return () => {
      alive = false;
    };
  }, [key]);
  return state.key === key ? state : { rows: state.rows, error: null };
}

// Expanded folders per library and space, without filters; the least recently used memory goes first.
const memories = new Map<string, Set<string>>();
function memoryFor(key: string, root: Folder): Set<string> {
  let m = memories.get(key);
  if (m) {
    memories.delete(key);
    memories.set(key, m);
    return m;
  }
  m = defaultExpanded(root);
  memories.set(key, m);
  while (memories.size > MEMORIES) memories.delete(memories.keys().next().value!);
  return m;
}

function Marked({ text, words }: { text: string; words: string[] }) {
  if (!words.length || !text) return <>{text}</>;
  const escaped = words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  const parts = text.split(new RegExp(`(${escaped.join("|")})`, "giu"));
  return (
    <>
      {parts.map((p, i) => (i % 2 === 1 ? <mark key={i}>{p}</mark> : p))}
    </>
  );
}

export function TreeView() {
  const { t } = useTranslation("library");
  const settled = lib.settled.use();
  const status = libraryStatusStore.use();
  const filenames = lib.view.use((v) => v.treeShowFilenames);
  const selection = lib.selection.use();
  const scale = prefsStore.use((p) => p.uiScale);
  const doubleClick = prefsStore.use((p) => p.doubleClick);
  const readOnly = useReadOnly();
  const query = useMemo(() => lib.settledQuery(), [settled]);
  const { rows, error } = useAllRows(query);
  const lang = currentLanguage();
  const root = useMemo(() => (rows ? buildTree(rows, settled.sort, settled.reverse, lang) : null), [rows, settled.sort, settled.reverse, lang]);
  const filtered = settled.chips.length > 0 || settled.applied.trim() !== "";
  const memoryKey = `${libraryKey(status ?? {})}:${settled.space}`;
  const [, bump] = useState(0);
  const expanded = useMemo(() => (root ? (filtered ? allFolderKeys(root) : memoryFor(memoryKey, root)) : new Set<string>()), [root, filtered, memoryKey]);
  const flat: TreeRow[] = useMemo(() => (root ? flattenTree(root, (f) => expanded.has(f.key)) : []), [root, expanded, bump]);
  const [focus, setFocus] = useState(0);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const rowHeight = Math.round(({ compact: 2, normal: 2.25, large: 2.5 }[scale] ?? 2.5) * 16);
  const virtualizer = useVirtualizer({ count: flat.length, getScrollElement: () => box.current, estimateSize: () => rowHeight, overscan: 10, initialRect: { width: 800, height: 600 } });
  const words = markWords(settled.applied);

  const toggle = (f: Folder, open?: boolean) => {
    const want = open ?? !expanded.has(f.key);
    if (want) expanded.add(f.key);
    else expanded.delete(f.key);
    bump((n) => n + 1);
  };

  const selectBook = (book: BookRow, e?: { shiftKey?: boolean; ctrlKey?: boolean; metaKey?: boolean }) => {
    const toggleIt = e ? toggleKey({ ctrlKey: !!e.ctrlKey, metaKey: !!e.metaKey }) : false;
    const s = lib.selection.get();
    if (toggleIt) {
      const ids = new Set(s.ids);
      if (ids.has(book.id)) ids.delete(book.id);
      else ids.add(book.id);
      lib.selection.set({ ...s, ids });
    } else lib.selection.set({ all: false, ids: new Set([book.id]), anchor: null, focus: null });
  };

  const focusAt = (i: number) => {
    const n = Math.max(0, Math.min(flat.length - 1, i));
    setFocus(n);
    virtualizer.scrollToIndex(n, { align: "auto" });
    requestAnimationFrame(() => box.current?.querySelector<HTMLElement>(`[data-tree="${n}"]`)?.focus({ preventScroll: true }));
  };

  useEffect(() => {
    lib.registerList({
      focusList: () => focusAt(focus),
      focusRow: () => focusAt(focus),
      scrollToRow: () => {},
      allOnScreen: () => (box.current ? virtualizer.getTotalSize() <= box.current.clientHeight : false),
      rowOnScreen: () => false,
      onScreen: () => [],
    });
    return () => lib.registerList(null);
  });

  const onKey = (e: KeyboardEvent) => {
    const row = flat[focus];
    if (!row) return;
    const perScreen = Math.max(1, Math.floor((box.current?.clientHeight ?? rowHeight) / rowHeight) - 1);
    let handled = true;
    if (e.key === "ArrowDown") focusAt(focus + 1);
    else if (e.key === "ArrowUp") focusAt(focus - 1);
    else if (e.key === "Home") focusAt(0);
    else if (e.key === "End") focusAt(flat.length - 1);
    else if (e.key === "PageDown") focusAt(focus + perScreen);
    else if (e.key === "PageUp") focusAt(focus - perScreen);
    else if (e.key === "ArrowRight" && row.kind === "folder") {
      if (!row.expanded) toggle(row.folder, true);
      else focusAt(focus + 1);
    } else if (e.key === "ArrowLeft") {
      if (row.kind === "folder" && row.expanded) toggle(row.folder, false);
      else {
        for (let i = focus - 1; i >= 0; i--) {
          const up = flat[i];
          if (up.kind === "folder" && up.depth < row.depth) {
            focusAt(i);
            break;
          }
        }
      }
    } else if (e.key === "Enter") {
      if (row.kind === "folder") toggle(row.folder);
      else {
        selectBook(row.book);
        lib.setDetails(true);
        if (!readOnly) frameUi.patch({ editTitle: "title" });
      }
    } else if (e.key === " ") {
      if (row.kind === "folder") toggle(row.folder);
      else if (toggleKey(e) || (platformKind === "mac" && e.altKey)) selectBook(row.book, { ctrlKey: true, metaKey: true });
      else {
        if (!isSelected(lib.selection.get(), row.book.id)) selectBook(row.book);
        lib.setDetails(!lib.view.get().details);
      }
    } else if ((e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) && row.kind === "book") {
      const el = box.current?.querySelector<HTMLElement>(`[data-tree="${focus}"]`);
      const r = el?.getBoundingClientRect();
      if (!isSelected(lib.selection.get(), row.book.id)) selectBook(row.book);
      setMenu({ row: row.book, x: (r?.left ?? 0) + 16, y: (r?.top ?? 0) + 16 });
    } else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  };

  if (error) {
    const err = toCommandError(error);
    if (err.detail === "library_not_open") return null;
    return <InlineMessage tone="error" text={errorText(err)} className="content-alert" />;
  }
  if (root && flat.length === 0) {
    return (
      <div className="content-empty">
        <EmptyState
          icon="folder"
          title={t("tree.none")}
          text={t("tree.noneText")}
          actions={
            <Button
              onClick={() => {
                lib.clearChips();
                lib.setSearch("");
              }}
            >
              {t("tree.clearAll")}
            </Button>
          }
        />
      </div>
    );
  }

  const items = virtualizer.getVirtualItems();
  const header = (
    <div className="tree-head">
      <span className="tree-path selectable" dir="auto">
        {status?.path ?? t("tree.folder")}
      </span>
      {status?.keepInOrder === false ? (
        <Tooltip label={t("tree.asOnDiskTip")}>
          <span className="badge tone-info" tabIndex={0}>
            {t("tree.asOnDisk")}
          </span>
        </Tooltip>
      ) : null}
      <span className="toolbar-spacer" />
      <QuietButton
        icon="expand-all"
        onClick={() => {
          if (root) for (const k of allFolderKeys(root)) expanded.add(k);
          bump((n) => n + 1);
        }}
      >
        {t("tree.expandAll")}
      </QuietButton>
      <QuietButton
        icon="collapse-all"
        onClick={() => {
          expanded.clear();
          bump((n) => n + 1);
        }}
      >
        {t("tree.collapseAll")}
      </QuietButton>
    </div>
  );
  return (
    <div className="tree-view">
      {header}
      <div className="tree-cols list-head" role="row">
        <span className="list-col col-title" role="columnheader">
          {settled.space === "comic" ? t("tree.columnComics") : t("tree.column")}
        </span>
        <span className="list-col col-authors" role="columnheader">
          {t("tree.author")}
        </span>
        <span className="list-col col-formats" role="columnheader">
          {t("tree.formats")}
        </span>
        <span className="list-col col-status" role="columnheader">
          {t("tree.status")}
        </span>
        <span className="list-col col-size" role="columnheader">
          {t("tree.size")}
        </span>
      </div>
      <div ref={box} className="book-list mode-tree" role="tree" aria-label={t("tree.label")} aria-multiselectable="true" aria-busy={!root || undefined} onKeyDown={onKey}>
        <div className="list-sizer" style={{ height: virtualizer.getTotalSize() }}>
          {items.map((item) => {
            const row = flat[item.index];
            return (
              <TreeLine
                key={row.kind === "folder" ? `f:${row.folder.key}` : `b:${row.book.id}`}
                row={row}
                index={item.index}
                top={item.start}
                height={rowHeight}
                focused={focus === item.index}
                selected={row.kind === "book" && isSelected(selection, row.book.id)}
                filenames={filenames}
                words={words}
                lang={lang}
                onClick={(e) => {
                  setFocus(item.index);
                  if (row.kind === "folder") return toggle(row.folder);
                  selectBook(row.book, e);
                }}
                onDouble={() => {
                  if (row.kind !== "book") return;
                  if (doubleClick === "read" && row.book.readable) readBook(row.book);
                  else lib.setDetails(true);
                }}
                onMenu={(e) => {
                  if (row.kind !== "book") return;
                  e.preventDefault();
                  if (!isSelected(lib.selection.get(), row.book.id)) selectBook(row.book);
                  setMenu({ row: row.book, x: e.clientX, y: e.clientY });
                }}
              />
            );
          })}
        </div>
      </div>
      <BookMenu at={menu} onClose={() => setMenu(null)} />
    </div>
  );
}

function TreeLine({
  row,
  index,
  top,
  height,
  focused,
  selected,
  filenames,
  words,
  lang,
  onClick,
  onDouble,
  onMenu,
}: {
  row: TreeRow;
  index: number;
  top: number;
  height: number;
  focused: boolean;
  selected: boolean;
  filenames: boolean;
  words: string[];
  lang: string;
  onClick: (e: MouseEvent) => void;
  onDouble: () => void;
  onMenu: (e: MouseEvent) => void;
}) {
  const { t } = useTranslation("library");
  const guides: ReactNode[] = [];
  for (let d = 0; d < Math.min(row.depth, MAX_INDENT); d++) guides.push(<span key={d} className="tree-guide" aria-hidden="true" />);
  const common = {
    "data-tree": index,
    tabIndex: focused ? 0 : -1,
    style: { transform: `translateY(${top}px)`, height },
    onClick,
    onDoubleClick: onDouble,
    onContextMenu: onMenu,
  };
  if (row.kind === "folder") {
    const f = row.folder;
    const own = f.books.length;
    const countText = !row.expanded && own === 0 && f.total > 0 ? t("tree.inside", { count: f.total }) : numberText(f.total, lang);
    return (
      <div {...common} role="treeitem" aria-expanded={row.expanded} aria-level={row.depth + 1} className={cx("tree-row is-folder", focused && "is-focused")}>
        <span className="list-col col-title" title={f.path}>
          {guides}
          <Icon name={row.expanded ? "down" : "right"} className="twisty" />
          <Icon name={row.expanded ? "folder-open" : "folder"} />
          <span className="tree-name" dir="auto">
            <Marked text={f.name} words={words} />
          </span>
          <span className="tree-count">{countText}</span>
        </span>
        <span className="list-col col-authors" />
        <span className="list-col col-formats" />
        <span className="list-col col-status" />
        <span className="list-col col-size">{sizeText(f.size, lang)}</span>
      </div>
    );
  }
  const b = row.book;
  const name = filenames ? row.fileName : b.title || t("untitled");
  const status =
    b.status === "finished" ? (
      <>
        <Icon name="check" /> {t("card.read")}
      </>
    ) : b.status === "reading" ? (
      b.progress !== undefined && b.progress !== null ? (
        <>
          <ProgressGroove value={b.progress * 100} label={percentText(b.progress * 100, lang)} /> {percentText(b.progress * 100, lang)}
        </>
      ) : (
        t("card.reading")
      )
    ) : b.status === "set_aside" ? (
      t("card.setAside")
    ) : (
      "—"
    );
  return (
    <div {...common} role="treeitem" aria-level={row.depth + 1} aria-selected={selected} className={cx("tree-row is-book", focused && "is-focused", selected && "is-selected")}>
      <span className="list-col col-title" title={filenames ? b.title : undefined}>
        {guides}
        <span className="mini-cover">
          <CoverImage source={coverAddress(b.cover)} title={b.title} author={b.authors[0]} whole={!b.coverCrop} lazy />
        </span>
        <span className="book-title" dir="auto">
          <Marked text={name} words={words} />
        </span>
        {b.favourite ? <FavouriteMark label={t("card.favourite")} size={14} /> : null}
      </span>
      <span className="list-col col-authors" dir="auto">
        <Marked text={authorsText(b) || t("unknownAuthor")} words={words} />
      </span>
      <span className="list-col col-formats">
        {b.formats.slice(0, 2).map((f) => (
          <FormatLabel key={f} text={f.toUpperCase()} />
        ))}
        {b.formats.length > 2 ? <span className="more">{t("card.more", { n: b.formats.length - 2 })}</span> : null}
        {b.kind === "comic" && b.comicRtl ? <span className="fmt">{t("card.rtl")}</span> : null}
      </span>
      <span className="list-col col-status">{status}</span>
      <span className="list-col col-size">{sizeText(b.size, lang)}</span>
    </div>
  );
}
