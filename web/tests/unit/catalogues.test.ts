import { describe, expect, it } from "vitest";
// @ts-expect-error plain script module
import { checkEnglish, checkNamespace } from "../../scripts/catalogues.mjs";

const english = {
  title: "Library",
  found: { books_one: "{{count, number}} book", books_other: "{{count, number}} books" },
  history: { created_zero: "Created “{{collection}}”", created_one: "{{n}} added", created_other: "{{n}} added" },
  move: "Moved to {{path}}",
};

describe("catalogue checker", () => {
  it("accepts a complete Russian file with its four forms", () => {
    const ru = {
      title: "Библиотека",
      found: {
        books_one: "{{count, number}} книга",
        books_few: "{{count,number}} книги",
        books_many: "{{count, number}} книг",
        books_other: "{{count, number}} книги",
      },
      history: {
        created_zero: "Создана «{{collection}}»",
        created_one: "{{n}}",
        created_few: "{{n}}",
        created_many: "{{n}}",
        created_other: "{{n}}",
      },
      move: "Перемещено в {{path}}",
    };
    expect(checkNamespace("ru", english, ru)).toEqual({ missing: [], errors: [] });
  });

  it("reports missing keys apart from errors", () => {
    const { missing, errors } = checkNamespace("de", english, { title: "Bibliothek" });
    expect(missing).toEqual(["found.books", "history.created", "move"]);
    expect(errors).toEqual([]);
  });

  it("fails extra keys, wrong plural forms, changed placeholders and non-texts", () => {
    const fr = {
      title: ["Bibliothèque"],
      found: { books_one: "{{count, number}} livre", books_other: "{{count, number}} livres" },
      history: { created_one: "{{n}}", created_many: "{{n}}", created_other: "{{n}}" },
      move: "Déplacé vers {{dossier}}",
      extra: "Surplus",
    };
    const { errors } = checkNamespace("fr", english, fr);
    expect(errors).toEqual([
      "title: not a text",
      "found.books: lacks plural forms many",
      "history.created: lacks plural forms zero",
      "history.created: placeholders {{n}} differ from English {{collection}} {{n}}",
      "move: placeholders {{dossier}} differ from English {{path}}",
      "extra: not an English key",
    ]);
  });

  it("Japanese needs only the other form and tolerates a kept one form", () => {
    const ja = {
      title: "ライブラリ",
      found: { books_one: "{{count, number}} 冊", books_other: "{{count, number}} 冊" },
      history: { created_zero: "「{{collection}}」", created_other: "{{n}}" },
      move: "{{path}} へ",
    };
    expect(checkNamespace("ja", english, ja).errors).toEqual([]);
    expect(checkNamespace("ja", english, { ...ja, move: { move_few: "{{path}}" } }).errors).toContain(
      "move.move: not an English key",
    );
  });

  it("checks the English plural shapes themselves", () => {
    expect(checkEnglish(english)).toEqual([]);
    expect(checkEnglish({ a_one: "x", a_few: "y" })).toEqual(["a: lacks plural form other", "a: English has no few form"]);
  });
});
