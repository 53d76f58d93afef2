import "../styles/global.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { useTranslation } from "react-i18next";
import { bootPage } from "../runtime/boot";
import { ToastStack } from "../kit";

bootPage();

function SettingsPage() {
  const { t } = useTranslation("ui");
  return (
    <main className="zb sheet st-main">
      <h1>Settings</h1>
      <ToastStack closeLabel={t("close")} />
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <SettingsPage />
  </StrictMode>,
);
