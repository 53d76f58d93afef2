import "../styles/global.css";
import "./main.css";
import { StrictMode, Suspense, lazy, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { useTranslation } from "react-i18next";
import { bootPage } from "../runtime/boot";
import { prefsApi } from "../runtime/prefsApi";
import { prefsStore, syncPrefs } from "../runtime/prefs";
import { insideShell } from "../runtime/shell";
import { chromeKind } from "../runtime/environment";
import { READER_CAPTION, onWindowCaption, onWindowFocus, windowCaption, type CaptionState } from "../runtime/window";
import { libraryStatusStore } from "../runtime/libraryStatus";
import { i18n } from "../i18n/instance";
import { CaptionButtons, ToastStack } from "../kit";
import { libraryApi } from "../library/api";
import { markWelcomeDone, welcomeDone } from "../library/gate";
import { LibraryGate } from "./Gate";
import { Frame } from "./Frame";
import { Welcome } from "./Welcome";
import { lib } from "./common";
import { readFacts } from "./facts";
import { readBook } from "./actions";

const KitGallery = lazy(() => import("../demo/KitGallery"));

bootPage();

const setInactive = (inactive: boolean) => {
  if (inactive) document.documentElement.setAttribute("data-window", "inactive");
  else document.documentElement.removeAttribute("data-window");
};

/** The caption buttons of a custom title bar, following the shell's caption state. */
function useCaption(custom: boolean): CaptionState {
  const [state, setState] = useState<CaptionState>(READER_CAPTION);
  useEffect(() => {
    if (!custom) {
      const off = onWindowFocus((focused) => setInactive(!focused));
      return () => void off.then((f) => f(), () => {});
    }
    let alive = true;
    const take = (s: CaptionState) => {
      if (!alive) return;
      setState(s);
      setInactive(!s.active);
    };
    const off = onWindowCaption(take);
    off.then(() => windowCaption().then(take, () => {}), () => {});
    return () => {
      alive = false;
      off.then((f) => f(), () => {});
    };
  }, [custom]);
  return state;
}

function MainPage() {
  const { t } = useTranslation("ui");
  const custom = chromeKind().kind === "win-caption";
  const caption = useCaption(custom);
  useEffect(() => syncPrefs(prefsApi.prefsGet, prefsApi.onPrefs), []);
  useEffect(() => {
    readFacts();
    const follow = (lng: string) => {
      document.documentElement.setAttribute("lang", lng);
      libraryApi.zerezSetSortLanguage(lng).catch(() => {});
    };
    i18n.on("languageChanged", follow);
    return () => i18n.off("languageChanged", follow);
  }, []);
  return (
    <>
      <LibraryGate>
        <OpenLibrary />
      </LibraryGate>
      {custom ? <CaptionButtons state={caption} /> : null}
      <ToastStack closeLabel={t("close")} />
    </>
  );
}

let startViewDone = false;

/** The open library: the welcome screen while it is new and empty, else the frame. */
function OpenLibrary() {
  const status = libraryStatusStore.use();
  const facets = lib.facets.facets.use();
  const importing = lib.importRunning.use();
  const [, bump] = useState(0);
  const path = status?.path;
  const readOnly = !!status?.readOnly;

  useEffect(() => lib.start(), []);
  useEffect(() => {
    if (status?.phase === "open") lib.openLibrary({ uid: status.uid, path: status.path, keepInOrder: status.keepInOrder, readOnly });
  }, [status?.uid, status?.path, status?.keepInOrder, readOnly]);

  useEffect(() => {
    if (startViewDone || prefsStore.get().startView !== "continue" || status?.phase !== "open") return;
    startViewDone = true;
    libraryApi.zerezWindow({ kind: "book", trash: false, filters: [{ kind: "status", value: "reading" }], sort: "last_read", reverse: false }, 0, 1).then(
      (w) => readBook(w.rows[0]),
      () => {},
    );
  }, [status?.phase]);

  const totals = facets?.facets.totals;
  const books = totals ? (totals.totalAcrossSpaces ?? (totals.zerezTotal ?? 0) + (totals.comicsTotal ?? 0)) : (status?.bookCount ?? 1);
  const hasTrash = (totals?.trash ?? 0) > 0;
  useEffect(() => {
    if (path && (books > 0 || hasTrash || importing)) markWelcomeDone(path);
  }, [path, books, hasTrash, importing]);
  const welcome = !readOnly && !importing && books === 0 && !hasTrash && !welcomeDone(path);
  if (welcome) return <Welcome onDone={() => bump((n) => n + 1)} />;
  return <Frame />;
}

const showKit = !insideShell && new URLSearchParams(location.search).has("kit");

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    {showKit ? (
      <Suspense fallback={null}>
        <KitGallery />
      </Suspense>
    ) : (
      <MainPage />
    )}
  </StrictMode>,
);
