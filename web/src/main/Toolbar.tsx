// The toolbar: sidebar toggle, the space switch, the search field and the Add button.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { IconButton, KeyButton, SearchField, useErrorToast } from "../kit";
import { libraryApi } from "../library/api";
import { showsNoList } from "../library/place";
import type { Space } from "../library/types";
import { chromeKind } from "../runtime/environment";
import { frameUi } from "./frameUi";
import { lib, useReadOnly } from "./common";

const api = libraryApi;
const FITS_CAPTION = 744;
const FITS_PLAIN = 616;

/** Focuses the search field, opening the narrow search row when the toolbar has no room for it. */
export function focusSearch(append?: string): void {
  const find = () => document.querySelector<HTMLInputElement>(".toolbar-search input, .search-row-field input");
  const go = (input: HTMLInputElement | null) => {
    if (!input) return;
    input.focus();
    if (append) {
      lib.setSearch(lib.view.get().search + append);
    }
    requestAnimationFrame(() => input.setSelectionRange(input.value.length, input.value.length));
  };
  const input = find();
  if (input) return go(input);
  frameUi.patch({ searchRow: true });
  requestAnimationFrame(() => go(find()));
}

/** Adds books through the system picker; nothing while read-only. */
export function addBooks(folder = false, onError?: (e: unknown) => void): void {
  api.libraryImportDialog(folder).catch((e) => onError?.(e));
}

export function Toolbar({ onToggleSidebar }: { onToggleSidebar: () => void }) {
  const { t } = useTranslation(["library", "shell"]);
  const space = lib.view.use((v) => v.space);
  const place = lib.view.use((v) => v.place);
  const readOnly = useReadOnly();
  const errorToast = useErrorToast();
  const bar = useRef<HTMLDivElement>(null);
  const [narrow, setNarrow] = useState(false);
  const searchRow = frameUi.use((u) => u.searchRow);

  useEffect(() => {
    const el = bar.current;
    if (!el || typeof ResizeObserver !== "function") return;
    const limit = chromeKind().kind === "win-caption" ? FITS_CAPTION : FITS_PLAIN;
    const observer = new ResizeObserver(() => {
      const fits = el.clientWidth > limit;
      setNarrow(!fits);
      if (fits && frameUi.get().searchRow) frameUi.patch({ searchRow: false });
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const tabs: { value: Space; label: string }[] = [
    { value: "book", label: t("toolbar.zerez") },
    { value: "comic", label: t("toolbar.comics") },
  ];
  // One stop of the toolbar takes the Tab key; the arrows move among the buttons.
  const onBarKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if ((e.key !== "ArrowLeft" && e.key !== "ArrowRight") || (e.target as HTMLElement).closest("input, [role='tablist']")) return;
    const stops = Array.from(e.currentTarget.querySelectorAll<HTMLElement>(":scope > button, :scope > [role='tablist'] [aria-selected='true']"));
    const i = stops.indexOf(e.target as HTMLElement);
    if (i < 0) return;
    e.preventDefault();
    stops[Math.max(0, Math.min(stops.length - 1, i + (e.key === "ArrowRight" ? 1 : -1)))].focus();
  };
  const onTabsKey = (e: KeyboardEvent) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    e.stopPropagation();
    const next = space === "book" ? "comic" : "book";
    lib.switchSpace(next);
    requestAnimationFrame(() => bar.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]')?.focus());
  };
  // The names pages and the statistics page bring no search.
  const searchShown = place.kind !== "stats" && place.kind !== "names";

  return (
    <div ref={bar} className="toolbar" role="toolbar" aria-label={t("shell:region.toolbar")} data-region="toolbar" data-drag-region="" onKeyDown={onBarKey}>
      <IconButton icon="panel" label={t("toolbar.sidebar")} shortcut="Mod+\" onClick={onToggleSidebar} />
      <div className="space-tabs" role="tablist" aria-label={t("toolbar.space")} onKeyDown={onTabsKey}>
        {tabs.map((tab) => (
          <button
            key={tab.value}
            type="button"
            role="tab"
            aria-selected={tab.value === space}
            tabIndex={tab.value === space ? 0 : -1}
            className="space-tab"
            onClick={() => lib.switchSpace(tab.value)}
          >
            {tab.label}
          </button>
        ))}
      </div>
      <span className="toolbar-spacer" />
      {searchShown && !narrow ? <SearchBox /> : null}
      {searchShown && narrow ? (
        <IconButton icon="search" label={t("toolbar.search")} shortcut="Mod+F" onClick={() => frameUi.patch({ searchRow: !searchRow })} />
      ) : null}
      {!readOnly ? (
        <KeyButton icon="book-add" className="add-button" aria-keyshortcuts="Control+O" onClick={() => addBooks(false, errorToast)}>
          {space === "comic" ? t("toolbar.addComics") : t("toolbar.addZerez")}
        </KeyButton>
      ) : null}
    </div>
  );
}

/** The search field: typing shows at once, applies after a pause; composition is kept local. */
export function SearchBox({ row = false }: { row?: boolean }) {
  const { t } = useTranslation("library");
  const search = lib.view.use((v) => v.search);
  const space = lib.view.use((v) => v.space);
  const readOnly = useReadOnly();
  const [composing, setComposing] = useState<string | null>(null);

  const type = (text: string) => {
    const v = lib.view.get();
    if (showsNoList(v.place, v.space) && text !== "") lib.goTo({ kind: "all" });
    lib.setSearch(text);
  };

  const toList = () => lib.list?.focusList();

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      if (search !== "") type("");
      else toList();
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      toList();
    } else if (e.key === "Enter") {
      e.preventDefault();
      const text = lib.view.get().search;
      if (text.trim() === "") return toList();
      lib.applySearch();
      void lib.pager.waitRow(0).then((first) => {
        if (!first) return;
        void lib.clickRow(0).then(() => {
          toList();
          if (!readOnly) frameUi.patch({ editTitle: "title" });
          lib.setDetails(true);
        });
      });
    }
  };

  return (
    <SearchField
      className={row ? "search-row-field" : "toolbar-search"}
      clearLabel={t("toolbar.clearSearch")}
      placeholder={space === "comic" ? t("toolbar.searchComics") : t("toolbar.searchPlaceholder")}
      aria-label={t("toolbar.search")}
      shortcut="Mod+F"
      value={composing ?? search}
      onChange={(text) => (composing !== null ? setComposing(text) : type(text))}
      onClear={() => type("")}
      onKeyDown={onKey}
      onCompositionStart={() => setComposing(search)}
      onCompositionEnd={(e) => {
        const text = (e.target as HTMLInputElement).value;
        setComposing(null);
        type(text);
      }}
    />
  );
}
