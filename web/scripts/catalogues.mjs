// Checks message catalogues of other languages against the English ones: the same
// message keys, the plural variants each language needs, the same placeholders.

export const LANGUAGE_CODES = ["en", "de", "es", "fr", "it", "pt-BR", "ru", "ja", "ko"];

export const PLURAL_FORMS = {
  en: ["one", "other"],
  de: ["one", "other"],
  es: ["one", "many", "other"],
  fr: ["one", "many", "other"],
  it: ["one", "many", "other"],
  "pt-BR": ["one", "many", "other"],
  ru: ["one", "few", "many", "other"],
  ja: ["other"],
  ko: ["other"],
};

// Forms a language may carry although its rules never pick them.
const TOLERATED = { ja: ["one"], ko: ["one"] };

const SUFFIX = /_(zero|one|two|few|many|other)$/;

/** Flattens a catalogue into key path → text; anything but text or objects is an error. */
export function flatten(doc, prefix = "", out = new Map(), problems = []) {
  for (const [name, value] of Object.entries(doc ?? {})) {
    const path = prefix ? `${prefix}.${name}` : name;
    if (typeof value === "string") out.set(path, value);
    else if (value && typeof value === "object" && !Array.isArray(value)) flatten(value, path, out, problems);
    else problems.push(`${path}: not a text`);
  }
  return { texts: out, problems };
}

/** Groups flat keys into messages: base key → { forms: Map(form → text) }, form "" for plain. */
export function messages(texts) {
  const out = new Map();
  for (const [key, text] of texts) {
    const m = SUFFIX.exec(key);
    const base = m ? key.slice(0, -m[0].length) : key;
    const form = m ? m[1] : "";
    if (!out.has(base)) out.set(base, new Map());
    out.get(base).set(form, text);
  }
  return out;
}

export function placeholders(text) {
  return [...text.matchAll(/\{\{\s*([^}]*?)\s*\}\}/g)].map((m) => m[1].replace(/\s*,\s*/g, ", "));
}

const setOf = (forms) => new Set([...forms.values()].flatMap(placeholders));
const sameSet = (a, b) => a.size === b.size && [...a].every((x) => b.has(x));

/**
 * Compares one namespace document of a language with the English one.
 * Returns { missing, errors }: missing messages are reported, errors fail the check.
 */
export function checkNamespace(lang, english, doc) {
  const errors = [];
  const missing = [];
  const en = messages(flatten(english).texts);
  const flat = flatten(doc);
  errors.push(...flat.problems);
  const mine = messages(flat.texts);
  const needed = PLURAL_FORMS[lang];
  for (const [base, enForms] of en) {
    const forms = mine.get(base);
    if (!forms) {
      missing.push(base);
      continue;
    }
    const plural = !enForms.has("");
    if (plural) {
      const want = new Set(needed);
      if (enForms.has("zero")) want.add("zero");
      const allowed = new Set([...want, ...(TOLERATED[lang] ?? [])]);
      const lacking = [...want].filter((f) => !forms.has(f));
      const extra = [...forms.keys()].filter((f) => !allowed.has(f));
      if (lacking.length) errors.push(`${base}: lacks plural forms ${lacking.join(", ")}`);
      if (extra.length) errors.push(`${base}: has plural forms ${extra.map((f) => f || "(plain)").join(", ")} that ${lang} does not use`);
    } else if (forms.size !== 1 || !forms.has("")) {
      errors.push(`${base}: is plain in English but has plural forms`);
    }
    if (!sameSet(setOf(enForms), setOf(forms))) {
      errors.push(`${base}: placeholders {{${[...setOf(forms)].join("}} {{")}}} differ from English {{${[...setOf(enForms)].join("}} {{")}}}`);
    }
  }
  for (const base of mine.keys()) if (!en.has(base)) errors.push(`${base}: not an English key`);
  return { missing, errors };
}

/** English itself: plural messages carry exactly the English forms (and maybe zero). */
export function checkEnglish(english) {
  const errors = [];
  const flat = flatten(english);
  errors.push(...flat.problems);
  for (const [base, forms] of messages(flat.texts)) {
    if (forms.has("")) {
      if (forms.size > 1) errors.push(`${base}: both plain and plural`);
      continue;
    }
    for (const f of ["one", "other"]) if (!forms.has(f)) errors.push(`${base}: lacks plural form ${f}`);
    for (const f of forms.keys()) if (!["zero", "one", "other"].includes(f)) errors.push(`${base}: English has no ${f} form`);
  }
  return errors;
}
