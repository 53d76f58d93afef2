import "../styles/global.css";
import { StrictMode, Suspense, lazy, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { useTranslation } from "react-i18next";
import { bootPage } from "../runtime/boot";
import { appApi, type AppInfo } from "../runtime/appApi";
import { prefsApi } from "../runtime/prefsApi";
import { syncPrefs } from "../runtime/prefs";
import { insideShell } from "../runtime/shell";
import { onWindowFocus } from "../runtime/window";
import { errorText } from "../runtime/errors";
import { i18n } from "../i18n/instance";
import { BrandImage, ToastStack } from "../kit";

const KitGallery = lazy(() => import("../demo/KitGallery"));

bootPage();

function MainPage() {
  const { t } = useTranslation(["app", "ui"]);
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => syncPrefs(prefsApi.prefsGet, prefsApi.onPrefs), []);
  useEffect(() => {
    const follow = (lng: string) => document.documentElement.setAttribute("lang", lng);
    i18n.on("languageChanged", follow);
    return () => i18n.off("languageChanged", follow);
  }, []);
  useEffect(() => {
    const stop = onWindowFocus((focused) => {
      if (focused) document.documentElement.removeAttribute("data-window");
      else document.documentElement.setAttribute("data-window", "inactive");
    });
    return () => void stop.then((off) => off(), () => {});
  }, []);
  useEffect(() => {
    appApi.getAppInfo().then(setInfo, (e) => setFailure(errorText(e)));
  }, []);
  return (
    <main className="zb sheet lamp main-page">
      <header className="main-brand">
        <BrandImage place="brand" />
        <h1>{t("app:name")}</h1>
      </header>
      <p data-testid="app-info">{info ? t("app:version", { version: info.version }) : (failure ?? t("app:loading"))}</p>
      <ToastStack closeLabel={t("ui:close")} />
    </main>
  );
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
