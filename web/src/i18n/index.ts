import { KEYS, readText } from "../runtime/storage";
import { changeLanguage, ensureLanguage, initialLanguage } from "./instance";

export * from "./instance";
export * from "./languages";

// Evaluation waits here, so no page renders before its stored language is in place.
const first = initialLanguage(() => readText(KEYS.prefs));
if (first !== "en") {
  try {
    await ensureLanguage(first);
    await changeLanguage(first);
  } catch {
    /* English stays */
  }
}
