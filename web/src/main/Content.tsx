// The content region: the list of the current place, its empty states, the Trash view.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog, CountBadge, EmptyState, InlineMessage, KeyButton, Tooltip, showToast, useErrorToast } from "../kit";
import { sizeText } from "../i18n/format";
import { currentLanguage } from "../i18n/instance";
import { libraryApi } from "../library/api";
import { isPagePlace, showsNoList } from "../library/place";
import { isEmptySelection, selectedCount } from "../library/selection";
import { errorText } from "../runtime/errors";
import { libraryStatusStore } from "../runtime/libraryStatus";
import { lib, placeName, useReadOnly } from "./common";
import { facts } from "./facts";
import { BookList } from "./BookList";
import { TreeView } from "./TreeView";
import { ScopeBar } from "./Scope";
import { addBooks } from "./Toolbar";
import { restoreBooks } from "./actions";
import { ShelfRow, useShelfPlace } from "./ShelfRow";

const api = libraryApi;
const SHOWN_FORMATS = ["epub", "fb2", "fb2.zip", "pdf", "cbz", "mobi", "azw3", "kepub", "txt"];

export function Content() {
  const { t } = useTranslation("shell");
  const settled = lib.settled.use();
  const pager = lib.pager.state.use();
  const place = settled.place;
  const shelfOn = lib.view.use((v) => v.shelf);
  const shelfHere = useShelfPlace();
  if (showsNoList(place, settled.space)) {
    // The names, statistics, add-ons, duplicates and device pages are views of their own.
    return (
      <section className="content" aria-label={t("region.content")} data-region="content" tabIndex={-1}>
        <div className="scope-stack">
          <div className="scope-bar">
            <h2 className="scope-title">{placeName(place, settled.space, settled.mode, settled.comicsViewMode)}</h2>
          </div>
        </div>
      </section>
    );
  }
  const error = pager.error && pager.error.detail !== "library_not_open" && !isPagePlace(place) ? pager.error : null;
  const empty = !pager.loading && pager.count === 0 && pager.key !== "";
  return (
    <section className="content" aria-label={t("region.content")} data-region="content">
      <ScopeBar />
      {error ? <InlineMessage tone="error" text={errorText(error)} className="content-alert" /> : null}
      {place.kind === "trash" ? <TrashTools /> : null}
      {empty ? <EmptyContent /> : settled.mode === "tree" && place.kind !== "trash" ? <TreeView /> : <BookList trash={place.kind === "trash"} header={shelfOn && shelfHere ? <ShelfRow /> : undefined} />}
    </section>
  );
}

function TrashTools() {
  const { t } = useTranslation("library");
  const space = lib.settled.use((s) => s.space);
  const count = lib.pager.state.use((s) => s.count);
  const selection = lib.selection.use();
  const readOnly = useReadOnly();
  const lang = currentLanguage();
  const [ask, setAsk] = useState<{ zerez: number; bytes: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const errorToast = useErrorToast();
  const chosen = selectedCount(selection, count);
  const askEmpty = () =>
    api.zerezTrashSize(space).then((r) => {
      if (r.zerez > 0) setAsk(r);
    }, errorToast);
  const empty = () => {
    setBusy(true);
    api
      .zerezEmptyTrash(space)
      .then((r) => {
        showToast({ message: t("trash.emptied", { count: r.zerez }) });
        if (r.kept > 0) showToast({ message: t("trash.kept", { count: r.kept }), error: true });
        setAsk(null);
      }, errorToast)
      .finally(() => setBusy(false));
  };
  return (
    <div className="trash-tools">
      <p className="trash-lede">{space === "comic" ? t("trash.ledeComics") : t("trash.lede")}</p>
      {!readOnly ? (
        <>
          <Tooltip label={isEmptySelection(selection) ? t("trash.restoreFirst") : t("trash.restoreTip")}>
            <Button icon="restore" disabled={isEmptySelection(selection)} onClick={() => restoreBooks(lib.bookSelection())}>
              {t("trash.restore")}
              {chosen > 1 ? <CountBadge n={chosen} /> : null}
            </Button>
          </Tooltip>
          <Button icon="trash" disabled={count === 0} onClick={askEmpty}>
            {t("trash.empty")}
          </Button>
        </>
      ) : null}
      <ConfirmDialog
        open={ask !== null}
        busy={busy}
        title={t("trash.askTitle")}
        description={t("trash.askText")}
        icon="trash"
        facts={
          ask ? (
            <ul className="confirm-facts">
              <li>{t("trash.askCount", { count: ask.zerez })}</li>
              <li>{sizeText(ask.bytes, lang)}</li>
              <li className="hint">{t("trash.askNote")}</li>
            </ul>
          ) : null
        }
        goLabel={ask ? t("trash.go", { count: ask.zerez, size: sizeText(ask.bytes, lang) }) : ""}
        goIcon="trash"
        keepLabel={t("trash.keep")}
        onGo={empty}
        onKeep={() => setAsk(null)}
      />
    </div>
  );
}

function EmptyContent() {
  const { t } = useTranslation("library");
  const settled = lib.settled.use();
  const facets = lib.facets.facets.use();
  const status = libraryStatusStore.use();
  const readOnly = useReadOnly();
  const formats = facts.use((f) => f.bookFormats);
  const errorToast = useErrorToast();
  const comics = settled.space === "comic";
  const q = settled.applied.trim();
  const chips = settled.chips.length;
  const libraryEmpty = facets?.facets.totals.all === 0 && facets.space === settled.space;
  const clear = <Button onClick={() => lib.clearChips()}>{t("noResults.clear")}</Button>;
  const whole = (
    <Button
      onClick={() => {
        const text = lib.view.get().search;
        lib.goTo({ kind: "all" });
        lib.setSearch(text);
        lib.applySearch();
      }}
    >
      {t("noResults.whole")}
    </Button>
  );
  let body;
  if (q && libraryEmpty) body = <EmptyState icon="search" title={t("noResults.emptyLibraryTitle")} text={t("noResults.emptyLibraryText")} />;
  else if (q || chips) {
    const wider = settled.place.kind !== "all" || settled.searchSection;
    body = (
      <EmptyState
        icon={q ? "search" : "filter"}
        title={q ? t("noResults.search", { q }) : t("noResults.filters")}
        text={chips ? t("noResults.withFilters", { count: chips, place: placeName(settled.place, settled.space) }) : undefined}
        actions={
          <>
            {chips ? clear : null}
            {q && wider ? whole : null}
          </>
        }
      />
    );
  } else if (settled.place.kind === "trash") body = <EmptyState icon="trash" title={t("noResults.trash")} text={comics ? t("noResults.trashComics") : t("noResults.trashText")} />;
  else if (settled.place.kind === "favourites") body = <EmptyState icon="ribbon" title={t("noResults.favourites")} text={comics ? t("noResults.favouritesComics") : t("noResults.favouritesText")} />;
  else if (settled.place.kind === "all" && libraryEmpty && comics) {
    body = (
      <div className="drop-well">
        <EmptyState icon="comic" title={t("empty.comicsTitle")} text={t("empty.comicsText")} actions={!readOnly ? <KeyButton icon="book-add" onClick={() => addBooks(false, errorToast)}>{t("empty.addComics")}</KeyButton> : null} />
        <p className="formats">CBZ</p>
      </div>
    );
  } else if (settled.place.kind === "all" && libraryEmpty) {
    const shown = SHOWN_FORMATS.filter((f) => formats.includes(f));
    const [before, after] = t("empty.text", { path: "\u0000" }).split("\u0000");
    body = (
      <div className="drop-well">
        <EmptyState
          icon="book-add"
          title={t("empty.title")}
          text={
            <>
              {before}
              <mark className="selectable">{status?.path ?? ""}</mark>
              {after}
            </>
          }
          actions={
            !readOnly ? (
              <>
                <KeyButton icon="book-add" onClick={() => addBooks(false, errorToast)}>
                  {t("empty.add")}
                </KeyButton>
              </>
            ) : null
          }
        />
        {shown.length ? <p className="formats">{shown.map((f) => f.toUpperCase()).join(" · ")}</p> : null}
      </div>
    );
  } else body = <EmptyState icon={comics ? "comic" : "book"} title={comics ? t("noResults.hereComics") : t("noResults.here")} />;
  return <div className="content-empty">{body}</div>;
}
