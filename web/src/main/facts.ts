// Application facts the main window reads once at start.
import { appApi } from "../runtime/appApi";
import { createStore } from "../runtime/store";

export type Facts = { ready: boolean; version: string; bookFormats: string[]; calibreMigration: boolean };

export const facts = createStore<Facts>({ ready: false, version: "", bookFormats: [], calibreMigration: false });

const WAIT_FALLBACK_MS = 1000;

let asked = false;
export function readFacts(): void {
  if (asked) return;
  asked = true;
  const fallback = setTimeout(() => facts.patch({ ready: true }), WAIT_FALLBACK_MS);
  appApi.getAppInfo().then(
    (info) => {
      clearTimeout(fallback);
      facts.set({
        ready: true,
        version: typeof info.version === "string" ? info.version : "",
        bookFormats: Array.isArray(info.bookFormats) ? info.bookFormats.filter((f): f is string => typeof f === "string") : [],
        calibreMigration: info.features?.calibreMigration === true,
      });
    },
    () => {
      clearTimeout(fallback);
      facts.patch({ ready: true });
    },
  );
}
