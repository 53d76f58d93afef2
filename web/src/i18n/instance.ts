import i18next, { type i18n as I18n, type Resource } from "i18next";
import { initReactI18next } from "react-i18next";
import { matchLanguage, resolveLanguage, type LanguageCode } from "./languages";

type Catalogue = Record<string, unknown>;

const english = import.meta.glob<Catalogue>("./locales/en/*.json", { eager: true, import: "default" });
// Every other language is a lazy module per namespace, fetched all at once on first use.
const others = import.meta.glob<Catalogue>(["./locales/*/*.json", "!./locales/en/*.json"], { import: "default" });

const namespaceOf = (path: string) => path.slice(path.lastIndexOf("/") + 1, -".json".length);
const languageOf = (path: string) => path.split("/")[2];

function bundle(entries: [string, Catalogue][]): Record<string, Catalogue> {
  const out: Record<string, Catalogue> = {};
  for (const [path, doc] of entries) out[namespaceOf(path)] = doc;
  return out;
}

export const englishCatalogues = bundle(Object.entries(english));
export const NAMESPACES = Object.keys(englishCatalogues).sort();

function withCombined(namespaces: Record<string, Catalogue>): Record<string, Catalogue> {
  return { ...namespaces, translation: { ...namespaces } };
}

export type Loader = (code: string) => Promise<Record<string, Catalogue>> | null;

function packedLoader(code: string): Promise<Record<string, Catalogue>> | null {
  const paths = Object.keys(others).filter((p) => languageOf(p) === code);
  if (paths.length === 0) return null;
  return Promise.all(paths.map(async (p) => [p, await others[p]()] as [string, Catalogue])).then(bundle);
}

/** One catalogue instance with our language rules on top of the translation engine. */
export function createCatalogues(english: Record<string, Catalogue>, loader: Loader) {
  const instance: I18n = i18next.createInstance();
  const resources: Resource = { en: withCombined(english) };
  instance.use(initReactI18next);
  void instance.init({
    resources,
    lng: "en",
    fallbackLng: "en",
    load: "currentOnly",
    ns: [...Object.keys(english), "translation"],
    defaultNS: "translation",
    initAsync: false,
    interpolation: { escapeValue: false },
    returnNull: false,
    showSupportNotice: false,
  } as Parameters<I18n["init"]>[0]);
  if (!instance.services.formatter) throw new Error("the translation engine offers no value formatting");
  instance.services.formatter.add("lower", (value, lng) => String(value ?? "").toLocaleLowerCase(lng ?? undefined));

  const registered = new Set<string>(["en"]);
  const pending = new Map<string, Promise<void>>();
  let sequence = 0;
  const engineSwitch = instance.changeLanguage.bind(instance);

  function ensureLanguage(code: string): Promise<void> {
    const lang = matchLanguage(code) ?? code;
    if (registered.has(lang)) return Promise.resolve();
    const running = pending.get(lang);
    if (running) return running;
    const load = loader(lang);
    if (!load) return Promise.resolve();
    const done = load.then((namespaces) => {
      for (const [ns, doc] of Object.entries(namespaces)) instance.addResourceBundle(lang, ns, doc, true, true);
      instance.addResourceBundle(lang, "translation", namespaces, true, true);
      registered.add(lang);
      pending.delete(lang);
    });
    done.catch(() => pending.delete(lang));
    pending.set(lang, done);
    return done;
  }

  async function changeLanguage(code?: string) {
    const mine = ++sequence;
    const lang = code === undefined ? undefined : (matchLanguage(code) ?? code);
    if (lang === undefined || registered.has(lang) || !loader(lang)) return engineSwitch(lang);
    await ensureLanguage(lang);
    if (mine !== sequence) return instance.t;
    return engineSwitch(lang);
  }

  // Views and the UI binding switch through our rules (newest request wins).
  instance.changeLanguage = changeLanguage as I18n["changeLanguage"];
  instance.loadLanguages = ((codes: string | readonly string[], callback?: (err: unknown) => void) => {
    const list = (typeof codes === "string" ? [codes] : [...codes]).map((c) => matchLanguage(c) ?? c);
    const all = Promise.all(list.map(ensureLanguage)).then(() => undefined);
    all.then(() => callback?.(null), (e) => callback?.(e));
    return all;
  }) as I18n["loadLanguages"];

  return { instance, ensureLanguage, changeLanguage, isRegistered: (code: string) => registered.has(code) };
}

const catalogues = createCatalogues(englishCatalogues, packedLoader);
export const i18n = catalogues.instance;
export const ensureLanguage = catalogues.ensureLanguage;
export const changeLanguage = catalogues.changeLanguage;

export function currentLanguage(): LanguageCode {
  return matchLanguage(i18n.language) ?? "en";
}

/** The language the stored preferences ask for, before any module renders. */
export function initialLanguage(read: () => string | null): LanguageCode {
  try {
    const text = read();
    if (text === null) return "en";
    const language = (JSON.parse(text) as { language?: unknown } | null)?.language;
    if (typeof language !== "string") return "en";
    return language === "system" ? resolveLanguage("system") : (matchLanguage(language) ?? "en");
  } catch {
    return "en";
  }
}

export const t = i18n.t.bind(i18n);
export const exists = (key: string, options?: Record<string, unknown>) => i18n.exists(key, options);
