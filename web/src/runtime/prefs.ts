import { changeLanguage, currentLanguage } from "../i18n/instance";
import { resolveLanguage } from "../i18n/languages";
import { themeOverride } from "./environment";
import { KEYS, readJson, writeJson } from "./storage";
import { createStore } from "./store";

const LANGUAGE_VALUES = ["system", "en", "de", "es", "fr", "it", "pt-BR", "ru", "ja", "ko"] as const;

const ENUMS = {
  theme: ["system", "light", "dark"],
  uiScale: ["compact", "normal", "large"],
  uiFont: ["instrument", "inter", "system"],
  startView: ["library", "continue"],
  doubleClick: ["details", "read"],
  lastSection: ["general", "library", "reader", "voices", "ai", "updates"],
  mcpAccess: ["off", "read", "read_and_organize"],
  mcpScope: ["all", "zerez", "comics"],
  clothCover: ["off", "missing", "missing_and_tiny"],
} as const;

type Enums = typeof ENUMS;

export type Prefs = { language: (typeof LANGUAGE_VALUES)[number] } & {
  [K in keyof Enums]: Enums[K][number];
} & {
  notifications: boolean;
  updateCheck: boolean;
  addonUpdatesAsk: boolean;
  addonsFromFile: boolean;
  mcpShareNotes: boolean;
  playfulStatsName: boolean;
  showRatings: boolean;
  readingLanguages: string[];
};

export const DEFAULT_PREFS: Readonly<Prefs> = Object.freeze({
  language: "en",
  theme: "system",
  uiScale: "compact",
  uiFont: "instrument",
  startView: "library",
  doubleClick: "read",
  notifications: true,
  lastSection: "general",
  updateCheck: true,
  addonUpdatesAsk: false,
  addonsFromFile: false,
  readingLanguages: [] as string[],
  mcpAccess: "off",
  mcpShareNotes: false,
  mcpScope: "all",
  playfulStatsName: true,
  clothCover: "missing",
  showRatings: false,
});

const BOOLEANS = [
  "notifications",
  "updateCheck",
  "addonUpdatesAsk",
  "addonsFromFile",
  "mcpShareNotes",
  "playfulStatsName",
  "showRatings",
] as const;

const MAX_READING_LANGUAGES = 5;
const LANGUAGE_TAG = /^[a-z]{2,3}(-[a-z0-9]{2,8})*$/;

export function normalisePrefs(value: unknown): Prefs {
  const raw = (value !== null && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const out = { ...DEFAULT_PREFS, readingLanguages: [] as string[] } as Prefs;
  let language = raw.language;
  if (typeof language === "string" && language.toLowerCase() === "pt-br") language = "pt-BR";
  out.language = (LANGUAGE_VALUES as readonly unknown[]).includes(language) ? (language as Prefs["language"]) : "en";
  for (const [field, values] of Object.entries(ENUMS)) {
    const v = raw[field];
    if ((values as readonly unknown[]).includes(v)) (out as Record<string, unknown>)[field] = v;
  }
  for (const field of BOOLEANS) {
    if (typeof raw[field] === "boolean") out[field] = raw[field] as boolean;
  }
  if (Array.isArray(raw.readingLanguages)) {
    const seen: string[] = [];
    for (const item of raw.readingLanguages) {
      if (typeof item !== "string") continue;
      const tag = item.trim().toLowerCase();
      if (LANGUAGE_TAG.test(tag) && !seen.includes(tag)) seen.push(tag);
    }
    out.readingLanguages = seen.slice(0, MAX_READING_LANGUAGES);
  }
  return out;
}

export function loadPrefsMirror(): Prefs {
  return normalisePrefs(readJson<unknown>(KEYS.prefs, null));
}

export const prefsStore = createStore<Prefs>(loadPrefsMirror());

let applyCounter = 0;
export const appliedCount = () => applyCounter;

export function applyPrefs(record: Prefs): void {
  applyCounter += 1;
  const prefs: Prefs = { ...record, mcpScope: record.mcpScope ?? "all" };
  prefsStore.set(prefs);
  writeJson(KEYS.prefs, prefs);
  themeOverride.set(prefs.theme === "system" ? null : prefs.theme);
  const lang = resolveLanguage(prefs.language);
  if (lang !== currentLanguage()) void changeLanguage(lang);
  const root = document.documentElement;
  root.setAttribute("lang", lang);
  root.setAttribute("data-scale", prefs.uiScale);
  root.setAttribute("data-font", prefs.uiFont);
}

/**
 * Follows the back end: applies the mirror, subscribes to changes, then asks once. An
 * answer is dropped when any newer record was applied while it was on its way.
 */
export function syncPrefs(
  get: () => Promise<Prefs>,
  subscribe: (apply: (prefs: Prefs) => void) => Promise<() => void>,
): () => void {
  applyPrefs(loadPrefsMirror());
  const seen = applyCounter;
  let stopped = false;
  let unsubscribe: (() => void) | null = null;
  subscribe((p) => applyPrefs(normalisePrefs(p))).then(
    (off) => {
      if (stopped) off();
      else unsubscribe = off;
    },
    () => {},
  );
  get().then(
    (p) => {
      if (!stopped && applyCounter === seen) applyPrefs(normalisePrefs(p));
    },
    () => {},
  );
  return () => {
    stopped = true;
    unsubscribe?.();
  };
}
