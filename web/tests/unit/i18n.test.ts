import { describe, expect, it } from "vitest";
import { createCatalogues, i18n } from "../../src/i18n/instance";
import { matchLanguage, resolveLanguage } from "../../src/i18n/languages";
import {
  clockTime,
  dateTime,
  dayMonthYear,
  fileSizeText,
  languageName,
  parseDay,
  quoteText,
  relativeDay,
  shortDate,
  sizeText,
  cloudDriveName,
  isAbsolutePath,
  percentText,
  progressPercent,
} from "../../src/i18n/format";
import { errorTextKey, errorText, reasonText } from "../../src/runtime/errors";
import { CommandError } from "../../src/runtime/command";

const NBSP = "\u00a0";

describe("language rules", () => {
  it.each([
    ["pt-br", "pt-BR"],
    ["PT-BR", "pt-BR"],
    ["pt-PT", "pt-BR"],
    ["pt_pt", "pt-BR"],
    ["en-US", "en"],
    ["de-CH", "de"],
    [" ja ", "ja"],
    ["zh-CN", undefined],
    ["zh", undefined],
    ["", undefined],
  ])("matchLanguage(%s) = %s", (tag, want) => {
    expect(matchLanguage(tag)).toBe(want);
  });

  it("resolves the system preference through the system list in order", () => {
    expect(resolveLanguage("system", ["zh-CN", "fr-CA", "de"])).toBe("fr");
    expect(resolveLanguage("system", ["zh-CN"])).toBe("en");
    expect(resolveLanguage("ko", ["de"])).toBe("ko");
    expect(resolveLanguage("zh", [])).toBe("en");
  });
});

function fixture() {
  const english = {
    history: { created_zero: "Created the collection “{{collection}}”", created_one: "Added {{count, number}} book", created_other: "Added {{count, number}} books" },
    books_one: "{{count}} book",
    books_other: "{{count}} books",
    onlyEnglish: "English only",
    lang: "In {{lang, lower}}",
    hole: "[{{a}}][{{b}}]",
  };
  const russian = {
    main: {
      books_one: "{{count}} книга",
      books_few: "{{count}} книги",
      books_many: "{{count}} книг",
      books_other: "{{count}} книги",
      history: { created_zero: "Создана коллекция", created_one: "one", created_few: "few", created_many: "many", created_other: "other" },
    },
  };
  const gates = new Map<string, () => void>();
  const loads: string[] = [];
  const loader = (code: string) => {
    if (!["ru", "de", "ja"].includes(code)) return null;
    loads.push(code);
    return new Promise<Record<string, Record<string, unknown>>>((resolve) => {
      gates.set(code, () => resolve(code === "ru" ? russian : { main: { onlyEnglish: `${code} text` } }));
    });
  };
  const cat = createCatalogues({ main: english }, loader);
  return { ...cat, gates, loads };
}

describe("catalogue lookup", () => {
  it("selects Russian plural forms 1/3/5/21 and the zero form only where it exists", async () => {
    const f = fixture();
    const ready = f.changeLanguage("ru");
    f.gates.get("ru")!();
    await ready;
    const t = f.instance.t;
    expect([1, 3, 5, 21, 0].map((count) => t("main:books", { count }))).toEqual([
      "1 книга",
      "3 книги",
      "5 книг",
      "21 книга",
      "0 книг",
    ]);
    expect(t("main:history.created", { count: 0 })).toBe("Создана коллекция");
    expect(t("main:onlyEnglish")).toBe("English only");
    expect(t("main:no.such.key")).toBe("no.such.key");
  });

  it("English uses _other for zero unless the key has a _zero text, and formats counts", () => {
    const t = fixture().instance.t;
    expect(t("main:books", { count: 0 })).toBe("0 books");
    expect(t("main:history.created", { count: 0, collection: "Sea" })).toBe("Created the collection “Sea”");
    expect(t("main:history.created", { count: 12345 })).toBe("Added 12,345 books");
    expect(t("main:history.created", { count: 1 })).toBe("Added 1 book");
  });

  it("reaches a message by namespace, by prefix and through the combined namespace", () => {
    const { instance } = fixture();
    expect(instance.t("onlyEnglish", { ns: "main" })).toBe("English only");
    expect(instance.t("main:onlyEnglish")).toBe("English only");
    expect(instance.t("main.onlyEnglish")).toBe("English only");
  });

  it("interpolates unescaped, lower-cases by language, and keeps placeholders of variables never passed", () => {
    const t = fixture().instance.t;
    expect(t("main:lang", { lang: "ÉTÉ <b>" })).toBe("In été <b>");
    expect(t("main:hole", { a: undefined })).toBe("[][{{b}}]");
  });

  it("the newest switch wins when loads finish out of order", async () => {
    const f = fixture();
    const toJa = f.changeLanguage("ja");
    const toDe = f.changeLanguage("de");
    f.gates.get("de")!();
    await toDe;
    f.gates.get("ja")!();
    await toJa;
    expect(f.instance.language).toBe("de");
    expect(f.instance.t("main:onlyEnglish")).toBe("de text");
  });

  it("concurrent loads of one language share one fetch; unknown languages switch at once to English texts", async () => {
    const f = fixture();
    const a = f.ensureLanguage("ru");
    const b = f.ensureLanguage("ru-RU");
    f.gates.get("ru")!();
    await Promise.all([a, b]);
    expect(f.loads).toEqual(["ru"]);
    await f.changeLanguage("ko");
    expect(f.instance.t("main:onlyEnglish")).toBe("English only");
  });
});

describe("formatters", () => {
  const now = new Date(2025, 5, 15, 12, 0);
  it("sizes step by 1000 with one decimal below 100", () => {
    expect([999, 1500, 150_000, 5e12, 0].map((b) => sizeText(b, "en"))).toEqual([
      "999 B",
      "1.5 KB",
      "150 KB",
      "5,000 GB",
      "0 B",
    ]);
  });

  it("kept formatters never answer for another locale or other options", () => {
    // Interleaved, as a list's rows ask for them: each call must get its own formatter.
    const calls: [() => string, string][] = [
      [() => sizeText(1500, "en"), "1.5 KB"],
      [() => sizeText(1500, "de"), "1,5 KB"],
      [() => percentText(42.4, "en"), "42%"],
      [() => sizeText(150_000, "en"), "150 KB"],
      [() => fileSizeText(2_500_000, "de").replace(/\s/gu, " "), "2,5 MB"],
      [() => fileSizeText(999, "en"), "999 byte"],
      [() => shortDate("2019-09-05", "en", now), `5${NBSP}Sep${NBSP}2019`],
      [() => clockTime(new Date(2025, 5, 15, 9, 5), "en"), "09:05"],
      [() => shortDate("2025-03-01", "en", now), `1${NBSP}Mar`],
    ];
    for (let round = 0; round < 2; round++) expect(calls.map(([f]) => f())).toEqual(calls.map(([, want]) => want));
  });

  it("file sizes use the platform's short units", () => {
    expect(fileSizeText(999, "en")).toBe("999 byte");
    expect(fileSizeText(2_500_000, "en")).toBe("2.5 MB");
  });

  it("dates never say Sept and join with no-break spaces", () => {
    const text = shortDate("2019-09-05", "en", now);
    expect(text).toBe(`5${NBSP}Sep${NBSP}2019`);
    expect(shortDate("2025-03-01", "en", now)).toBe(`1${NBSP}Mar`);
    expect(dayMonthYear(new Date(2019, 0, 7), "ru")).not.toMatch(/г\.?$/);
    expect(dayMonthYear(new Date(2019, 0, 7), "ru")).toContain("января");
    expect(shortDate("not a date", "en", now)).toBe("");
  });

  it("parses calendar days at local midnight and keeps years below 100", () => {
    const d = parseDay("0042-03-04")!;
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()]).toEqual([42, 2, 4, 0]);
    expect(parseDay("")).toBeUndefined();
    expect(parseDay(null)).toBeUndefined();
    expect(parseDay("garbage")).toBeUndefined();
  });

  it("times, date-times and relative days", () => {
    const at = new Date(2025, 5, 15, 9, 5);
    expect(clockTime(at, "en")).toBe("09:05");
    expect(dateTime(at, "en", now)).toBe(`15${NBSP}Jun, 09:05`);
    const words = { today: (t: string) => `today ${t}`, yesterday: (t: string) => `yesterday ${t}` };
    expect(relativeDay(at, "en", words, now)).toBe("today 09:05");
    expect(relativeDay(new Date(2025, 5, 14, 23, 59), "en", words, now)).toBe("yesterday 23:59");
    expect(relativeDay("nonsense", "en", words, now)).toBe("nonsense");
  });

  it.each([
    ["de-AT", "„Der Titel“"],
    ["ru", "«Der Titel»"],
    ["fr", `«${NBSP}Der Titel${NBSP}»`],
    ["ja", "「Der Titel」"],
    ["en", "“Der Titel”"],
  ])("quoteText in %s", (code, want) => {
    expect(quoteText("Der Titel", code)).toBe(want);
  });

  it("percentages, language names, cloud folders and absolute paths", () => {
    expect(percentText(42.4, "en")).toBe("42%");
    expect([null, 0.426, 1.7, -1].map(progressPercent)).toEqual([null, 43, 100, 0]);
    expect(languageName("uk")).toBe("Українська");
    expect(languageName("nl")).toBe("Nederlands");
    expect(cloudDriveName("C:\\Users\\a\\OneDrive\\Books")).toBe("OneDrive");
    expect(cloudDriveName("/Users/a/Library/Mobile Documents/x")).toBe("iCloud Drive");
    expect(cloudDriveName("/home/a/GoogleDrive")).toBe("Google Drive");
    expect(cloudDriveName("/home/a/Yandex.Disk")).toBe("Yandex Disk");
    expect(cloudDriveName("/home/a/books")).toBeUndefined();
    expect(["C:\\x", "d:/x", "\\\\server\\share", "/home", "books", "C:x"].map(isAbsolutePath)).toEqual([
      true,
      true,
      true,
      true,
      false,
      false,
    ]);
  });
});

describe("error texts", () => {
  it.each([
    [{ code: "conflict", message: "x", detail: "library_locked" }, "errors.detail.library_locked"],
    [{ code: "internal", message: "opds.port_in_use" }, "errors.opds.port_in_use"],
    [{ code: "invalid_request", message: "opds.whatever" }, "errors.code.invalid_request"],
    [{ code: "not_found", message: "", detail: "" }, "errors.code.not_found"],
  ] as const)("errorTextKey(%o) = %s", (error, want) => {
    expect(errorTextKey(error)).toBe(want);
  });

  it("shows catalogue texts, never raw messages", () => {
    expect(errorText("Command prefs_get not allowed by ACL")).toBe("Something went wrong inside Zolva Dediv.");
    expect(errorText(new CommandError("conflict", "raw", "library_locked"))).toBe(
      "The library is open on another computer or in another Zolva Dediv window.",
    );
    expect(errorText({ code: "internal", message: "opds.port_in_use" })).toBe(
      "That port is already in use. Choose another port.",
    );
  });

  it("reasonText looks dotted codes up with underscores in the first namespace that has them", () => {
    i18n.addResourceBundle("en", "kindle", { reason: { kindle_smtp_auth: "Sign-in refused", other: "Kindle other" } });
    i18n.addResourceBundle("en", "export", { reason: { other: "Export other", disk: "Disk" } });
    expect(reasonText("kindle.smtp_auth", ["export", "kindle"])).toBe("Sign-in refused");
    expect(reasonText("nothing.known", ["export", "kindle"])).toBe("Export other");
  });
});
