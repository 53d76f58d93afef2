// The main window frame: sidebar, toolbar, scope stack and content, details pane, status bar,
// the window's keyboard shortcuts and region cycling.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Banner, Button, CoverImage, Splitter, cx, matchShortcut, showToast, useErrorToast } from "../kit";
import { libraryApi } from "../library/api";
import { stepSize } from "../library/geometry";
import { isPagePlace, showsNoList } from "../library/place";
import { isEmptySelection, isSelected, selectedCount } from "../library/selection";
import { coverAddress } from "../library/covers";
import { openModalCount } from "../kit/Dialog";
import { t } from "../i18n/instance";
import { prefsStore } from "../runtime/prefs";
import { libraryStatusError, libraryStatusStore } from "../runtime/libraryStatus";
import { platformKind } from "../runtime/environment";
import { errorText } from "../runtime/errors";
import { lib, useReadOnly, useWindowWidth } from "./common";
import { frameUi } from "./frameUi";
import { Sidebar } from "./Sidebar";
import { Toolbar, SearchBox, addBooks, focusSearch } from "./Toolbar";
import { Content } from "./Content";
import { StatusBar } from "./StatusBar";
import { ShortcutsSheet } from "./Shortcuts";
import { GuideDialog } from "./Welcome";
import { DropOverlay } from "./DropOverlay";
import { readBook, trashBooks } from "./actions";
import { undo, redo } from "./undo";
import { openAnswer, retryStatus } from "./Gate";
import { fallbackNames } from "./names";
import { facts } from "./facts";

const NARROW = 960;
const SIDEBAR_WIDTH = { compact: 224, normal: 240, large: 264 } as const;
const SIDEBAR_MIN = 204;
const SIDEBAR_MAX = 340;
const REGIONS = ["sidebar", "toolbar", "content", "details", "status"] as const;
const WHEEL_RESET_MS = 180;
const WHEEL_STEP = 24;
const WHEEL_GAP_MS = 160;

const inField = (el: Element | null) =>
  !!el && (el.matches("input, textarea, select, [contenteditable]:not([contenteditable='false'])") || !!el.closest("[contenteditable]:not([contenteditable='false'])"));
const inLayer = (el: Element | null) => !!el?.closest("dialog, [role='dialog'], [role='menu']");
const layerOpen = () => !!document.querySelector(".zb-float:not(.is-leaving)");

/** F6 ring: the regions present and visible, from the one holding the focus. */
function cycleRegions(back: boolean): void {
  const present = REGIONS.map((r) => document.querySelector<HTMLElement>(`[data-region="${r}"]`)).filter(
    (el): el is HTMLElement => !!el && el.getClientRects().length > 0 && !el.closest("[inert]"),
  );
  if (!present.length) return;
  const here = present.findIndex((el) => el.contains(document.activeElement));
  const next = here < 0 ? (back ? present.length - 1 : 0) : (here + (back ? -1 : 1) + present.length) % present.length;
  const region = present[next];
  if (region.dataset.region === "content") {
    if (lib.list) return lib.list.focusList();
  }
  const target =
    region.querySelector<HTMLElement>('[aria-current="page"], [aria-selected="true"][role="tab"], [tabindex="0"]') ??
    region.querySelector<HTMLElement>("button, [href], input, [tabindex]:not([tabindex='-1'])");
  (target ?? region).focus();
}

function stepCovers(up: boolean): boolean {
  const v = lib.view.get();
  const s = lib.settled.get();
  if (!(v.mode === "grid" || v.mode === "shelf") || s.place.kind === "trash" || showsNoList(s.place, s.space)) return false;
  const next = stepSize(v.size, up);
  if (next) lib.setSize(next);
  return true;
}

function useFrameKeys(narrowSidebar: { open: boolean; close: () => void; toggle: () => void }) {
  const readOnly = useReadOnly();
  const modals = openModalCount.use();
  const live = useRef({ readOnly, modals, narrowSidebar });
  live.current = { readOnly, modals, narrowSidebar };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { readOnly: ro, modals: dialogs, narrowSidebar: side } = live.current;
      if (e.defaultPrevented) return;
      const active = document.activeElement;
      const done = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      // Undo, redo and the app-wide keys have their own rules.
      if (!inField(active) && dialogs === 0 && !ro) {
        if (matchShortcut("Mod+Z", e)) return done(), void undo(null);
        if (matchShortcut("Mod+Shift+Z", e)) return done(), void redo(null);
      }
      if (matchShortcut("Mod+/", e)) return done(), frameUi.patch({ shortcuts: !frameUi.get().shortcuts });
      if (matchShortcut("Mod+,", e)) return done(), void libraryApi.settingsWindowOpen(t("sidebar:settings"), null).catch(() => {});
      if (dialogs > 0 || document.querySelector("[role='menu'].zb-float:not(.is-leaving)")) return;
      if (matchShortcut("Mod+Shift+F", e)) return done(), frameUi.patch({ filter: !frameUi.get().filter });
      if (layerOpen()) return;
      const place = lib.settled.get().place;
      if (matchShortcut("Mod+F", e) || matchShortcut("Mod+K", e)) return done(), focusSearch();
      if (e.key === "F6" && !e.ctrlKey && !e.metaKey && !e.altKey) return done(), cycleRegions(e.shiftKey);
      if (matchShortcut("Mod+O", e)) return done(), !ro && addBooks(false);
      if (matchShortcut("Mod+\\", e)) return done(), side.toggle();
      if (matchShortcut("Mod+I", e)) return done(), lib.setDetails(!lib.view.get().details);
      if (inField(active) || inLayer(active)) return;
      if (matchShortcut("Mod+=", e) || matchShortcut("Mod++", e) || matchShortcut("Mod+Shift+=", e) || ((e.ctrlKey || e.metaKey) && e.code === "NumpadAdd")) {
        if (stepCovers(true)) done();
        return;
      }
      if (matchShortcut("Mod+-", e) || ((e.ctrlKey || e.metaKey) && e.code === "NumpadSubtract")) {
        if (stepCovers(false)) done();
        return;
      }
      if (matchShortcut("Mod+A", e)) {
        if (!isPagePlace(place) && !showsNoList(place, lib.settled.get().space) && lib.pager.state.get().count > 0) {
          done();
          lib.selectAll();
        }
        return;
      }
      if ((e.key === "Delete" && !e.ctrlKey && !e.metaKey) || matchShortcut("Mod+Backspace", e)) {
        if (ro || showsNoList(place, lib.settled.get().space) || place.kind === "trash") return;
        const s = lib.selection.get();
        if (isEmptySelection(s)) return;
        done();
        const count = selectedCount(s, lib.pager.state.get().count);
        const one = count === 1 && !s.all ? [...s.ids][0] : null;
        const title = one !== null ? lib.pager.findLoaded(one)?.row.title : undefined;
        return trashBooks(lib.bookSelection(), count, title);
      }
      if (matchShortcut("Mod+Enter", e)) {
        const s = lib.selection.get();
        const at = s.focus;
        const row = at !== null ? lib.pager.rowAt(at) : undefined;
        if (row && (isSelected(s, row.id) || isEmptySelection(s))) return done(), readBook(row);
        return;
      }
      if (e.key === "Escape" && !e.ctrlKey && !e.metaKey && !e.altKey) {
        if (side.open) return done(), side.close();
        if (lib.view.get().details) return done(), lib.setDetails(false);
        if (!isEmptySelection(lib.selection.get())) return done(), lib.clear();
        return;
      }
      if (e.key.length >= 1 && [...e.key].length === 1 && /[\p{L}\p{N}]/u.test(e.key) && !e.ctrlKey && !e.metaKey && !e.altKey) {
        done();
        focusSearch(e.key);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

/** Mod with the wheel over the book list steps the cover size. */
function useWheelSize(ref: React.RefObject<HTMLElement | null>) {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let sum = 0;
    let lastWheel = 0;
    let lastStep = 0;
    const onWheel = (e: WheelEvent) => {
      if (!(platformKind === "mac" ? e.metaKey : e.ctrlKey)) return;
      if (!(e.target as Element).closest(".book-list")) return;
      e.preventDefault();
      const now = performance.now();
      if (now - lastWheel > WHEEL_RESET_MS) sum = 0;
      lastWheel = now;
      sum += e.deltaY;
      if (Math.abs(sum) >= WHEEL_STEP && now - lastStep >= WHEEL_GAP_MS) {
        stepCovers(sum < 0);
        sum = 0;
        lastStep = now;
      }
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [ref]);
}

export function Frame() {
  const { t } = useTranslation(["shell", "library"]);
  const width = useWindowWidth();
  const narrow = width < NARROW;
  const docked = lib.view.use((v) => v.sidebar);
  const details = lib.view.use((v) => v.details);
  const scale = prefsStore.use((p) => p.uiScale);
  const overlayOpen = frameUi.use((u) => u.sidebarOpen);
  const searchRow = frameUi.use((u) => u.searchRow);
  const guide = frameUi.use((u) => u.guide);
  const shortcuts = frameUi.use((u) => u.shortcuts);
  const [sidebarWidth, setSidebarWidth] = useState<number | null>(null);
  const waiting = !facts.use((f) => f.ready);
  const shell = useRef<HTMLDivElement>(null);
  useWheelSize(shell);

  const side = {
    open: narrow && overlayOpen,
    close: () => frameUi.patch({ sidebarOpen: false }),
    toggle: () => (narrow ? frameUi.patch({ sidebarOpen: !frameUi.get().sidebarOpen }) : lib.toggleSidebar()),
  };
  useFrameKeys(side);
  useEffect(() => {
    if (!narrow) frameUi.patch({ sidebarOpen: false });
  }, [narrow]);

  const showSidebar = narrow ? overlayOpen : docked;
  const w = sidebarWidth ?? SIDEBAR_WIDTH[scale];
  return (
    <div ref={shell} className={cx("zb shell sheet lamp", narrow && "is-narrow", waiting && "is-waiting")} aria-busy={waiting || undefined} style={{ "--sidebar-w": `${w}px` } as React.CSSProperties}>
      {showSidebar ? (
        <>
          {narrow ? <div className="sidebar-scrim" onClick={side.close} aria-hidden="true" /> : null}
          <Sidebar overlay={narrow} onChosen={() => narrow && side.close()} />
          {!narrow ? (
            <Splitter value={w} min={SIDEBAR_MIN} max={SIDEBAR_MAX} initial={SIDEBAR_WIDTH[scale]} label={t("region.sidebarWidth")} onChange={setSidebarWidth} />
          ) : null}
        </>
      ) : null}
      <div className="shell-work">
        <Toolbar onToggleSidebar={side.toggle} />
        <div className="shell-main">
          <div className="shell-column">
            {searchRow ? (
              <div className="search-row">
                <SearchBox row />
              </div>
            ) : null}
            <LibraryNotice />
            <Content />
          </div>
          {details ? <DetailsPane /> : null}
        </div>
        <StatusBar />
      </div>
      <DropOverlay />
      <ShortcutsSheet open={shortcuts} onClose={() => frameUi.patch({ shortcuts: false })} />
      <GuideDialog open={guide} onClose={() => frameUi.patch({ guide: false })} />
    </div>
  );
}

/** The details pane's place in the frame; the pane's fields are a view of their own. */
function DetailsPane() {
  const { t } = useTranslation(["shell", "library"]);
  const selection = lib.selection.use();
  lib.pager.state.use((s) => s.version);
  const count = lib.pager.state.use((s) => s.count);
  const one = !selection.all && selection.ids.size === 1 ? [...selection.ids][0] : null;
  const row = one !== null ? (lib.pager.findLoaded(one)?.row ?? null) : null;
  return (
    <>
      <div className="details-veil" aria-hidden="true" onClick={() => lib.setDetails(false)} />
      <aside className="details-panel is-open" aria-label={t("region.details")} data-region="details" tabIndex={-1}>
        {row ? (
          <div className="details-head">
            <div className="details-cover" data-details-book={row.id}>
              <CoverImage source={coverAddress(row.cover)} title={row.title} author={row.authors[0]} whole={!row.coverCrop} />
            </div>
            <h2 dir="auto" className="selectable">
              {row.title || t("library:untitled")}
            </h2>
            <p dir="auto" className="selectable">
              {row.authors.join(", ") || t("library:unknownAuthor")}
            </p>
          </div>
        ) : (
          <p className="hint">{selectedCount(selection, count) > 1 ? t("library:statusbar.selected", { count: selectedCount(selection, count) }) : null}</p>
        )}
      </aside>
    </>
  );
}

/** Under the toolbar of an open library: a gate failure, or why the library is read-only. */
function LibraryNotice() {
  const { t } = useTranslation("library");
  const status = libraryStatusStore.use();
  const failure = libraryStatusError.use();
  const [holder, setHolder] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const errorToast = useErrorToast();
  const readOnly = status?.readOnly;
  useEffect(() => {
    setHolder(null);
    if (readOnly !== "requested") return;
    libraryApi.libraryLockHolder().then((h) => setHolder(h?.computer ?? null), () => {});
  }, [readOnly, status?.path]);
  if (failure) {
    return <Banner tone="error" text={errorText(failure)} action={<Button onClick={() => void retryStatus()}>{t("notice.retry")}</Button>} />;
  }
  if (!status || status.phase !== "open" || !readOnly || readOnly === "damaged") return null;
  if (readOnly === "newer_version") return <Banner tone="warning" title={t("notice.newer")} text={t("errors:detail.library_newer_version")} />;
  const retry = async () => {
    setBusy(true);
    try {
      const h = await libraryApi.libraryLockHolder();
      if (h?.computer) {
        setHolder(h.computer);
        showToast({ message: t("stillOpen", { computer: h.computer }) });
        return;
      }
      const path = status.path ?? "";
      const s = await openAnswer(() => libraryApi.libraryOpen(path, "normal", "none", fallbackNames()));
      if (s?.phase === "locked") await openAnswer(() => libraryApi.libraryOpen(path, "read_only", "none", fallbackNames()));
    } catch (e) {
      errorToast(e);
    } finally {
      setBusy(false);
    }
  };
  if (holder) {
    return (
      <Banner
        tone="info"
        icon="lock"
        title={t("notice.heldTitle", { computer: holder })}
        text={t("notice.heldText")}
        action={
          <Button loading={busy} onClick={retry}>
            {t("notice.retry")}
          </Button>
        }
      />
    );
  }
  return <Banner tone="info" icon="lock" title={t("notice.plainTitle")} text={t("notice.plainText")} />;
}
