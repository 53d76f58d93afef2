// The book menu of a card or row: for one book or for the selection.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Menu, type MenuEntry } from "../kit";
import type { BookRow } from "../library/types";
import { platformKind } from "../runtime/environment";
import { insideShell } from "../runtime/shell";
import { convertBooks, readBook, revealBook, selectionFor, setFavourite, setStatus, trashBooks } from "./actions";
import { lib, useReadOnly } from "./common";
import { catalogStatus, PhoneLinkDialog } from "./StatusBar";

export type MenuAt = { row: BookRow; x: number; y: number };

const CONVERTS: { target: "epub" | "kepub" | "azw3"; from: string[]; not: string }[] = [
  { target: "epub", from: ["fb2", "fb2.zip", "mobi", "azw3", "txt"], not: "epub" },
  { target: "kepub", from: ["epub"], not: "kepub" },
  { target: "azw3", from: ["epub"], not: "azw3" },
];

export function BookMenu({ at, onClose }: { at: MenuAt | null; onClose: () => void }) {
  const { t } = useTranslation("library");
  const readOnly = useReadOnly();
  const place = lib.settled.use((s) => s.place);
  const [phone, setPhone] = useState<number | null>(null);
  catalogStatus.use();
  const entries: MenuEntry[] = [];
  if (at) {
    const { row } = at;
    const comic = row.kind === "comic";
    const { selection, count } = selectionFor(row);
    const many = count > 1;
    const key = many ? "selection" : `book:${row.id}`;
    entries.push(
      { id: "open", label: comic ? t("menu.openComic") : t("menu.open"), shortcut: "Mod+Enter", disabled: !row.readable, onSelect: () => readBook(row) },
      { id: "details", label: comic ? t("menu.detailsComic") : t("menu.details"), shortcut: "Space", onSelect: () => lib.setDetails(true) },
    );
    if (!readOnly && place.kind !== "trash") {
      entries.push("separator");
      const on = many || !row.favourite;
      entries.push({ id: "fav", label: on ? t("menu.favouriteAdd") : t("menu.favouriteRemove"), onSelect: () => setFavourite(selection, on, key) });
      const statuses = [
        ["finished", t("menu.statusFinished")],
        ["reading", t("menu.statusReading")],
        ["set_aside", t("menu.statusSetAside")],
        ["unread", t("menu.statusUnread")],
      ] as const;
      entries.push({
        id: "mark",
        label: t("menu.markAs"),
        submenu: statuses.map(([status, label]) => ({
          id: `mark:${status}`,
          label,
          radio: true,
          checked: !many && row.status === status,
          onSelect: () => setStatus(selection, status, key),
        })),
      });
    }
    const tail: MenuEntry[] = [];
    const catalog = catalogStatus.get();
    if (!many && catalog?.state === "running" && catalog.interfaces?.length) tail.push({ id: "phone", label: t("menu.phone"), onSelect: () => setPhone(row.id) });
    if (insideShell && !many) tail.push({ id: "reveal", label: platformKind === "mac" ? t("menu.revealMac") : platformKind === "windows" ? t("menu.reveal") : t("menu.revealOther"), onSelect: () => revealBook(row) });
    if (!readOnly && place.kind !== "trash") {
      for (const c of CONVERTS) {
        const fits = many || (row.formats.some((f) => c.from.includes(f)) && !row.formats.includes(c.not));
        if (fits) tail.push({ id: `to:${c.target}`, label: t(`menu.to${c.target === "epub" ? "Epub" : c.target === "kepub" ? "Kepub" : "Azw3"}`), onSelect: () => convertBooks(selection, c.target) });
      }
    }
    if (tail.length) entries.push("separator", ...tail);
    if (!readOnly && place.kind !== "trash") {
      entries.push("separator", { id: "trash", label: t("menu.trash"), shortcut: "Delete", onSelect: () => trashBooks(selection, count, row.title) });
    }
  }
  return (
    <>
      <Menu
        open={at !== null}
        anchor={at ? { x: at.x, y: at.y } : null}
        label={at?.row.kind === "comic" ? t("menu.comics") : t("menu.zerez")}
        entries={entries}
        onClose={onClose}
      />
      <PhoneLinkDialog bookId={phone} onClose={() => setPhone(null)} />
    </>
  );
}
