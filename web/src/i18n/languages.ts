export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "de", name: "Deutsch" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "it", name: "Italiano" },
  { code: "pt-BR", name: "Português (Brasil)" },
  { code: "ru", name: "Русский" },
  { code: "ja", name: "日本語" },
  { code: "ko", name: "한국어" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];
export type LanguagePreference = LanguageCode | "system";

const primary = (tag: string) => tag.split("-")[0];

export function matchLanguage(tag: unknown): LanguageCode | undefined {
  if (typeof tag !== "string") return undefined;
  const t = tag.trim().toLowerCase().replace(/_/g, "-");
  if (t === "") return undefined;
  const exact = LANGUAGES.find((l) => l.code.toLowerCase() === t);
  if (exact) return exact.code;
  return LANGUAGES.find((l) => primary(l.code.toLowerCase()) === primary(t))?.code;
}

export function languageOrEnglish(tag: unknown): LanguageCode {
  return matchLanguage(tag) ?? "en";
}

export function systemLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

export function resolveLanguage(preference: string, system: readonly string[] = systemLanguages()): LanguageCode {
  if (preference !== "system") return matchLanguage(preference) ?? "en";
  for (const tag of system) {
    const code = matchLanguage(tag);
    if (code) return code;
  }
  return "en";
}
