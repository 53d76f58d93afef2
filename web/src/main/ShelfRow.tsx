// The shelf row above the covers of All books: books being read and the newest books.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { CoverImage, IconButton, ProgressGroove, QuietButton } from "../kit";
import { numberText, percentText } from "../i18n/format";
import { currentLanguage } from "../i18n/instance";
import { libraryApi } from "../library/api";
import { coverAddress } from "../library/covers";
import type { BookRow, Space } from "../library/types";
import { libraryKey } from "../library/view";
import { libraryStatusStore } from "../runtime/libraryStatus";
import { lib } from "./common";
import { readBook } from "./actions";

type Shelves = { reading: BookRow[]; recent: BookRow[] };
const read = new Map<string, Shelves>();

/** Reads the two shelves once per library, space and change counter. */
export function useShelves(space: Space): Shelves | null {
  const counter = lib.changeCounter.use();
  const status = libraryStatusStore.use();
  const key = `${libraryKey(status ?? {})}|${space}|${counter}`;
  const [state, setState] = useState<{ key: string; shelves: Shelves } | null>(null);
  useEffect(() => {
    const hit = read.get(key);
    if (hit) return setState({ key, shelves: hit });
    let alive = true;
    Promise.all([
      libraryApi.zerezWindow({ kind: space, trash: false, filters: [{ kind: "status", value: "reading" }], sort: "last_read", reverse: false }, 0, 3),
      libraryApi.zerezWindow({ kind: space, trash: false, filters: [], sort: "added", reverse: false }, 0, 4),
    ]).then(
      ([reading, recent]) => {
        const shelves = { reading: reading.rows, recent: recent.rows };
        read.clear();
        read.set(key, shelves);
        if (alive) setState({ key, shelves });
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [key]);
  return state?.key === key ? state.shelves : (state?.shelves ?? null);
}

/** Where the shelf row may show: All books, no chips or search, covers or shelf layout. */
export function useShelfPlace(): boolean {
  const s = lib.settled.use();
  return s.place.kind === "all" && s.chips.length === 0 && s.applied.trim() === "" && (s.mode === "grid" || s.mode === "shelf");
}

export function ShelfShowButton() {
  const { t } = useTranslation("library");
  const space = lib.settled.use((s) => s.space);
  const on = lib.view.use((v) => v.shelf);
  const here = useShelfPlace();
  const shelves = useShelves(space);
  if (!here || on || !shelves || (!shelves.reading.length && !shelves.recent.length)) return null;
  return <QuietButton onClick={() => lib.setShelf(true)}>{shelves.reading.length ? t("shelf.continue") : t("shelf.recent")}</QuietButton>;
}

export function ShelfRow() {
  const { t } = useTranslation("library");
  const settled = lib.settled.use();
  const shelves = useShelves(settled.space);
  const lang = currentLanguage();
  if (!shelves || (!shelves.reading.length && !shelves.recent.length)) return null;
  const order = settled.sort === "title" && !settled.reverse ? t("sort.az") : t(`sort.${settled.sort}`);
  return (
    <div className="shelf-row">
      <div className="shelf-sections">
        {shelves.reading.length ? (
          <section className="shelf-section">
            <h3>{t("shelf.continue")}</h3>
            <div className="shelf-reading">
              {shelves.reading.map((b) => {
                const p = Math.max(0, Math.min(1, b.progress ?? 0));
                const text = b.kind === "comic" && b.comicPages ? t("card.page", { a: numberText(Math.max(1, Math.round(p * b.comicPages)), lang), b: numberText(b.comicPages, lang) }) : percentText(p * 100, lang);
                return (
                  <button key={b.id} type="button" className="shelf-reading-book" onClick={() => readBook(b)}>
                    <span className="shelf-mini">
                      <CoverImage source={coverAddress(b.cover)} title={b.title} author={b.authors[0]} whole={!b.coverCrop} />
                    </span>
                    <span className="shelf-reading-text">
                      <span className="card-title">{b.title}</span>
                      <span className="card-authors">{b.authors.join(", ") || t("unknownAuthor")}</span>
                      <span className="card-status is-reading">
                        <ProgressGroove value={p * 100} label={text} />
                        {text}
                      </span>
                    </span>
                  </button>
                );
              })}
            </div>
          </section>
        ) : null}
        {shelves.recent.length ? (
          <section className="shelf-section">
            <h3>{t("shelf.recent")}</h3>
            <div className="shelf-recent">
              {shelves.recent.map((b) => (
                <button key={b.id} type="button" className="shelf-mini" aria-label={b.title} onClick={() => lib.reveal(b.id)}>
                  <CoverImage source={coverAddress(b.cover)} title={b.title} author={b.authors[0]} whole={!b.coverCrop} />
                </button>
              ))}
            </div>
          </section>
        ) : null}
        <IconButton icon="up" small label={t("shelf.hide")} className="shelf-fold" onClick={() => lib.setShelf(false)} />
      </div>
      <h3 className="shelf-heading">{order}</h3>
    </div>
  );
}
