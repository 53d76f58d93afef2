// Local storage shared by all windows. Reads tolerate missing or broken values, writes
// ignore failures (a full or disabled storage must never break a page).

export function readText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function readJson<T>(key: string, fallback: T): T {
  const text = readText(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeText(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* dropped */
  }
}

export function writeJson(key: string, value: unknown): void {
  try {
    writeText(key, JSON.stringify(value));
  } catch {
    /* dropped */
  }
}

export function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* dropped */
  }
}

export const KEYS = {
  prefs: "zolvabooks.prefs",
  whatsNewSeen: "zolvabooks.whatsNew.seen",
  welcomeDone: "zolvabooks.welcome.done",
  lastDevice: "zolvabooks.lastDevice",
  opdsScroll: "zolvabooks.opds.scroll",
  libraryView: "zolvabooks.library.view",
  libraryModes: "zolvabooks.library.modes",
  pendingEdits: (libraryPath: string) => `zb.pending:${libraryPath}`,
  export: "zolvabooks.export",
  audiobookPrefs: "zolvabooks.audiobook.prefs",
  comicOpt: "zolvabooks.comicOpt",
  readerVoice: "zolvabooks.reader.voice",
  readerVoicePass: "zolvabooks.reader.voicePass",
  readerMorvelPass: "zolvabooks.reader.morvelPass",
  readerKokoroPass: "zolvabooks.reader.kokoroPass",
  readerSettings: "zolvabooks.reader.settings",
  readerTypography: "zolvabooks.reader.typography",
  readerPublisher: (bookKey: string) => `zolvabooks.reader.publisher.${bookKey}`,
  readerHintShown: "zolvabooks.reader.hintShown",
  aiTargetLang: "zb:reader:ai-target-lang",
  comicReaderPrefs: "zolvabooks.comic.reader.prefs",
  comicRtl: (bookKey: string) => `zolvabooks.comic.rtl.${bookKey}`,
  comicSeriesContext: "zolvabooks.comic.seriesContext",
  demo: (name: string) => `zolvabooks.demo.${name}`,
} as const;

const OPDS_SCROLL_WINDOW_MS = 15_000;

/** Whether the main window asked, within the last 15 s, to scroll to the local catalog section. */
export function takeOpdsScroll(now = Date.now()): boolean {
  const text = readText(KEYS.opdsScroll);
  if (text === null) return false;
  removeKey(KEYS.opdsScroll);
  const stamp = Number(text);
  return Number.isFinite(stamp) && now - stamp >= 0 && now - stamp <= OPDS_SCROLL_WINDOW_MS;
}
