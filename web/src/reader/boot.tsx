import "../styles/global.css";
import { createRoot } from "react-dom/client";
import { useTranslation } from "react-i18next";
import { changeLanguage } from "../i18n";
import { resolveLanguage } from "../i18n/languages";
import { installScrollReveal, ToastStack } from "../kit";
import { loadPrefsMirror } from "../runtime/prefs";

// Reader windows: no environment attributes; scale and face only when they differ from the defaults.
const prefs = loadPrefsMirror();
const lang = resolveLanguage(prefs.language);
void changeLanguage(lang);
const root = document.documentElement;
root.setAttribute("lang", lang);
if (prefs.uiScale === "normal" || prefs.uiScale === "large") root.setAttribute("data-scale", prefs.uiScale);
else root.removeAttribute("data-scale");
if (prefs.uiFont === "inter" || prefs.uiFont === "system") root.setAttribute("data-font", prefs.uiFont);
else root.removeAttribute("data-font");
root.setAttribute("data-reader", "light");
root.setAttribute("data-theme", "light");
document.body.style.background = "var(--rd-bg)";
installScrollReveal();

function ReaderPage() {
  const { t } = useTranslation("ui");
  return (
    <main className="zb reader-page">
      <h1>Zolva Dediv Reader</h1>
      <ToastStack closeLabel={t("close")} reader />
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<ReaderPage />);
