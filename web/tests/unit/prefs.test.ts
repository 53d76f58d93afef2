import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_PREFS, applyPrefs, normalisePrefs, prefsStore, syncPrefs, type Prefs } from "../../src/runtime/prefs";
import { themeOverride } from "../../src/runtime/environment";

describe("normalisePrefs", () => {
  it.each([
    ["not an object", "x", {}],
    ["pt-br in any case", { language: "PT-bR" }, { language: "pt-BR" }],
    ["an unknown language", { language: "zh" }, { language: "en" }],
    ["unknown enum values", { theme: "blue", uiScale: "huge", mcpScope: 3 }, {}],
    ["known values", { theme: "dark", uiFont: "inter", showRatings: true }, { theme: "dark", uiFont: "inter", showRatings: true }],
    ["booleans as text", { notifications: "false" }, {}],
  ])("%s", (_, input, changed) => {
    expect(normalisePrefs(input)).toEqual({ ...DEFAULT_PREFS, ...changed });
  });

  it("cleans reading languages: trimmed, lower-cased, valid tags, no duplicates, at most five", () => {
    const p = normalisePrefs({
      readingLanguages: [" EN ", "en", "pt-BR", "x", "toolongtag", "zh-hant-tw", 7, "de", "fr", "it", "es"],
    });
    expect(p.readingLanguages).toEqual(["en", "pt-br", "zh-hant-tw", "de", "fr"]);
    expect(normalisePrefs({ readingLanguages: "en" }).readingLanguages).toEqual([]);
  });
});

describe("applyPrefs and syncPrefs", () => {
  beforeEach(() => {
    localStorage.clear();
    applyPrefs({ ...DEFAULT_PREFS, readingLanguages: [] });
  });

  it("applies the record to the root, the mirror and the theme override", () => {
    applyPrefs({ ...DEFAULT_PREFS, theme: "dark", uiScale: "large", uiFont: "system", readingLanguages: [] });
    const root = document.documentElement;
    expect([root.dataset.scale, root.dataset.font, root.lang]).toEqual(["large", "system", "en"]);
    expect(themeOverride.get()).toBe("dark");
    expect(JSON.parse(localStorage.getItem("zolvabooks.prefs")!).uiScale).toBe("large");
    applyPrefs({ ...DEFAULT_PREFS, readingLanguages: [] });
    expect(themeOverride.get()).toBeNull();
  });

  it("an event that arrives while the read is pending stays in force", async () => {
    let answer!: (p: Prefs) => void;
    let push!: (p: Prefs) => void;
    const stop = syncPrefs(
      () => new Promise<Prefs>((r) => (answer = r)),
      async (apply) => {
        push = apply;
        return () => {};
      },
    );
    await Promise.resolve();
    push({ ...DEFAULT_PREFS, theme: "light", readingLanguages: [] });
    answer({ ...DEFAULT_PREFS, theme: "dark", readingLanguages: [] });
    await new Promise((r) => setTimeout(r, 0));
    expect(prefsStore.get().theme).toBe("light");
    stop();
  });

  it("the answer applies when nothing newer came, and not after stop", async () => {
    let answer!: (p: Prefs) => void;
    const stop = syncPrefs(
      () => new Promise<Prefs>((r) => (answer = r)),
      async () => () => {},
    );
    answer({ ...DEFAULT_PREFS, uiScale: "normal", readingLanguages: [] });
    await new Promise((r) => setTimeout(r, 0));
    expect(prefsStore.get().uiScale).toBe("normal");
    stop();

    let late!: (p: Prefs) => void;
    let unsubscribed = false;
    let finish!: (off: () => void) => void;
    const stop2 = syncPrefs(
      () => new Promise<Prefs>((r) => (late = r)),
      () => new Promise((r) => (finish = r)),
    );
    stop2();
    finish(() => (unsubscribed = true));
    late({ ...DEFAULT_PREFS, uiScale: "large", readingLanguages: [] });
    await new Promise((r) => setTimeout(r, 0));
    expect(prefsStore.get().uiScale).toBe("normal");
    expect(unsubscribed).toBe(true);
  });
});
