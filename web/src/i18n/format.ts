import { i18n } from "./instance";
import { languageOrEnglish } from "./languages";

const NBSP = "\u00a0";

// Making an Intl formatter costs tens of microseconds, far more than using one, and a
// scrolled list formats every row it draws: formatters are kept per locale and options.
const FORMATTERS_MAX = 200;
const formatters = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();

function kept<T extends Intl.NumberFormat | Intl.DateTimeFormat>(key: string, make: () => T): T {
  const found = formatters.get(key);
  if (found) return found as T;
  const made = make();
  if (formatters.size >= FORMATTERS_MAX) formatters.delete(formatters.keys().next().value!);
  formatters.set(key, made);
  return made;
}

export function numberFormat(code: string, options: Intl.NumberFormatOptions = {}): Intl.NumberFormat {
  return kept(`n|${code}|${JSON.stringify(options)}`, () => new Intl.NumberFormat(code, options));
}

export function dateFormat(code: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return kept(`d|${code}|${JSON.stringify(options)}`, () => new Intl.DateTimeFormat(code, options));
}

export function formatLocale(code: string): string {
  return code === "en" || code.startsWith("en-") ? "en-GB" : code;
}

export function parseDay(value: unknown): Date | undefined {
  if (value === null || value === undefined || value === "") return undefined;
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? undefined : value;
  if (typeof value === "string") {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
    if (m) {
      const d = new Date(2000, Number(m[2]) - 1, Number(m[3]));
      d.setFullYear(Number(m[1]));
      return d;
    }
  }
  const d = new Date(value as string | number);
  return Number.isNaN(d.getTime()) ? undefined : d;
}

function clean(text: string): string {
  return text
    .replace(/Sept\b/g, "Sep")
    .replace(/\s?г\.$/u, "")
    .replace(/\s/g, NBSP);
}

const monthStyle = (code: string) => (code.startsWith("ru") ? "long" : "short");

function dateText(date: Date, code: string, options: Intl.DateTimeFormatOptions): string {
  return clean(dateFormat(formatLocale(code), options).format(date));
}

export function dayMonth(date: Date, code: string): string {
  return dateText(date, code, { day: "numeric", month: monthStyle(code) });
}
export function dayMonthYear(date: Date, code: string): string {
  return dateText(date, code, { day: "numeric", month: monthStyle(code), year: "numeric" });
}
export function monthYear(date: Date, code: string): string {
  return dateText(date, code, { month: monthStyle(code), year: "numeric", timeZone: "UTC" });
}

export function shortDate(value: unknown, code: string, now = new Date()): string {
  const d = parseDay(value);
  if (!d) return "";
  return d.getFullYear() === now.getFullYear() ? dayMonth(d, code) : dayMonthYear(d, code);
}

export function clockTime(value: unknown, code: string): string {
  const d = parseDay(value);
  if (!d) return "";
  return dateFormat(formatLocale(code), { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(d);
}

export function dateTime(value: unknown, code: string, now = new Date()): string {
  const d = parseDay(value);
  if (!d) return "";
  return `${shortDate(d, code, now)}, ${clockTime(d, code)}`;
}

const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

export function relativeDay(
  value: unknown,
  code: string,
  words: { today: (time: string) => string; yesterday: (time: string) => string },
  now = new Date(),
): string {
  const d = parseDay(value);
  if (!d) return String(value ?? "");
  const days = Math.round((midnight(now) - midnight(d)) / 86_400_000);
  if (days === 0) return words.today(clockTime(d, code));
  if (days === 1) return words.yesterday(clockTime(d, code));
  return shortDate(d, code, now);
}

export function dateOrRaw(value: unknown, code: string, now = new Date()): string {
  return parseDay(value) ? shortDate(value, code, now) : String(value ?? "");
}

export function percentText(value: number, code: string): string {
  return numberFormat(code, { style: "percent", maximumFractionDigits: 0 }).format(value / 100);
}

export function progressPercent(fraction: number | null): number | null {
  if (fraction === null) return null;
  return Math.min(100, Math.max(0, Math.round(fraction * 100)));
}

export function numberText(value: number, code: string): string {
  return numberFormat(code).format(value);
}

export function decimalText(value: number | null, code: string): string {
  if (value === null) return "";
  return numberFormat(code, { maximumFractionDigits: 2 }).format(value);
}

export function quoteText(text: string, code: string): string {
  switch (code.split("-")[0].toLowerCase()) {
    case "ru":
      return `«${text}»`;
    case "de":
      return `„${text}“`;
    case "fr":
      return `«${NBSP}${text}${NBSP}»`;
    case "ja":
      return `「${text}」`;
    default:
      return `“${text}”`;
  }
}

const SIZE_UNITS = ["B", "KB", "MB", "GB"] as const;

export function sizeText(bytes: number, code: string): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < SIZE_UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  const n = numberFormat(code, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value);
  return i18n.t(`ui:size.${SIZE_UNITS[unit]}`, { n, lng: languageOrEnglish(code) });
}

const FILE_UNITS = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte"] as const;

export function fileSizeText(bytes: number, code: string): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < FILE_UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = unit <= 1 ? 0 : 1;
  return numberFormat(code, {
    style: "unit",
    unit: FILE_UNITS[unit],
    unitDisplay: "short",
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(value);
}

const BOOK_LANGUAGES: Record<string, string> = {
  ru: "Русский",
  en: "English",
  de: "Deutsch",
  es: "Español",
  fr: "Français",
  it: "Italiano",
  pl: "Polski",
  pt: "Português",
  uk: "Українська",
  ja: "日本語",
  ko: "한국어",
  zh: "中文",
};

export function languageName(code: string): string {
  const fixed = BOOK_LANGUAGES[code];
  if (fixed) return fixed;
  try {
    const name = new Intl.DisplayNames([code], { type: "language" }).of(code);
    if (!name) return code;
    return name.charAt(0).toLocaleUpperCase(code) + name.slice(1);
  } catch {
    return code;
  }
}

export function cloudDriveName(path: string): string | undefined {
  const p = path.toLowerCase();
  if (p.includes("onedrive")) return "OneDrive";
  if (p.includes("mobile documents") || p.includes("clouddocs") || p.includes("icloud")) return "iCloud Drive";
  if (p.includes("dropbox")) return "Dropbox";
  if (p.includes("google drive") || p.includes("googledrive")) return "Google Drive";
  if (p.includes("yandexdisk") || p.includes("yandex.disk")) return "Yandex Disk";
  return undefined;
}

export function isAbsolutePath(text: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(text) || text.startsWith("\\\\") || text.startsWith("/");
}
