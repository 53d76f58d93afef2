import "../styles/global.css";
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { appApi, type AppInfo } from "../runtime/appApi";
import { toCommandError } from "../runtime/command";

function MainPage() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    appApi.getAppInfo().then(setInfo, (e) => setFailure(toCommandError(e).message));
  }, []);
  return (
    <main className="zb">
      <h1>Zolva Dediv</h1>
      <p data-testid="app-info">{info ? `version ${info.version}` : (failure ?? "…")}</p>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MainPage />
  </StrictMode>,
);
