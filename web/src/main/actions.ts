// What the book views do to books: read, trash, restore, favourite, mark, convert, reveal.
import { t } from "../i18n/instance";
import { libraryApi } from "../library/api";
import type { BookRow, BookSelection, ReadingStatus } from "../library/types";
import { errorText } from "../runtime/errors";
import { insideShell } from "../runtime/shell";
import { showToast } from "../kit";
import { lib } from "./common";
import { showChange } from "./undo";

const api = libraryApi;
const failed = (e: unknown) => void showToast({ message: errorText(e), error: true });

export function readBook(row: BookRow | undefined): void {
  if (!row || !row.readable) return;
  if (!insideShell) return void showToast({ message: t("library:readingNeedsApp") });
  api.zerezRead(row.id, null).catch(failed);
}

/** The dragged or chosen books: the selection when the book is in it, else the book alone. */
export function selectionFor(row: BookRow): { selection: BookSelection; count: number; title?: string } {
  const s = lib.selection.get();
  const inIt = s.all ? !s.ids.has(row.id) : s.ids.has(row.id);
  if (!inIt) return { selection: { query: lib.settledQuery(), all: false, include: [row.id], exclude: [] }, count: 1, title: row.title };
  const count = s.all ? Math.max(0, lib.pager.state.get().count - s.ids.size) : s.ids.size;
  return { selection: lib.bookSelection(), count, title: count === 1 ? row.title : undefined };
}

export function trashBooks(selection: BookSelection, count: number, title?: string): void {
  if (selection.query.trash) return;
  api.zerezTrash(selection).then((r) => {
    const n = r?.count ?? count;
    showChange(r, n === 1 && title ? t("library:trash.movedOne", { title }) : t("library:trash.moved", { count: n }), "trash");
  }, failed);
}

export function restoreBooks(selection: BookSelection): void {
  api.zerezRestore(selection).then((r) => showChange(r, t("library:trash.restored", { count: r?.count ?? 0 }), "restore"), failed);
}

export function setFavourite(selection: BookSelection, on: boolean, key: string): void {
  api.zerezEdit(selection, { favourite: on }).then((r) => showChange(r, on ? t("undo:change.favourite") : t("undo:change.unfavourite"), key), failed);
}

export function setStatus(selection: BookSelection, status: ReadingStatus, key: string): void {
  api.zerezEdit(selection, { status }).then((r) => showChange(r, t("undo:change.status", { count: r?.count ?? 0 }), key), failed);
}

export function convertBooks(selection: BookSelection, target: "epub" | "kepub" | "azw3"): void {
  api.zerezConvert(selection, target).then(
    (r) => showToast({ message: r.title && r.queued === 1 ? t("library:menu.queuedOne", { title: r.title }) : t("library:menu.queued", { count: r.queued }) }),
    failed,
  );
}

export function revealBook(row: BookRow): void {
  if (!insideShell) return;
  api.zerezReveal(row.id, null).catch(failed);
}
