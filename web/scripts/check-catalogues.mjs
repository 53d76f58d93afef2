// The gate for translations: every language file has exactly the English keys, the
// plural forms its language needs and the same placeholders. Missing translations are
// listed; with --strict they fail the check too.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { LANGUAGE_CODES, checkEnglish, checkNamespace } from "./catalogues.mjs";

const strict = process.argv.includes("--strict");
const root = process.argv.find((a) => a.startsWith("--root="))?.slice(7) ?? fileURLToPath(new URL("../src/i18n/locales", import.meta.url));

const read = (path) => JSON.parse(readFileSync(path, "utf8"));
const namespaces = readdirSync(`${root}/en`).filter((f) => f.endsWith(".json")).map((f) => f.slice(0, -5)).sort();

let failures = 0;
let missingTotal = 0;
for (const ns of namespaces) {
  for (const e of checkEnglish(read(`${root}/en/${ns}.json`))) {
    console.error(`en/${ns}: ${e}`);
    failures += 1;
  }
}
for (const lang of LANGUAGE_CODES.filter((l) => l !== "en")) {
  const dir = `${root}/${lang}`;
  const present = existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith(".json")).map((f) => f.slice(0, -5)) : [];
  for (const extra of present.filter((ns) => !namespaces.includes(ns))) {
    console.error(`${lang}/${extra}: not an English namespace`);
    failures += 1;
  }
  let missing = 0;
  for (const ns of namespaces) {
    const english = read(`${root}/en/${ns}.json`);
    const doc = present.includes(ns) ? read(`${dir}/${ns}.json`) : {};
    const result = checkNamespace(lang, english, doc);
    for (const e of result.errors) {
      console.error(`${lang}/${ns}: ${e}`);
      failures += 1;
    }
    if (result.missing.length) {
      missing += result.missing.length;
      const list = result.missing.length > 8 ? `${result.missing.slice(0, 8).join(", ")} …` : result.missing.join(", ");
      console.log(`${lang}/${ns}: ${result.missing.length} missing (${list})`);
    }
  }
  missingTotal += missing;
}
const missingFails = strict ? missingTotal : 0;
console.log(`catalogues: ${namespaces.length} namespaces, ${missingTotal} missing translations`);
if (failures) console.error(`catalogues: ${failures} problems`);
process.exit(failures + missingFails === 0 ? 0 : 1);
