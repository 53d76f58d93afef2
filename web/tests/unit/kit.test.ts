import { describe, expect, it } from "vitest";
import { matchShortcut, ariaShortcut, capText } from "../../src/kit/shortcuts";
import { ratingForKey } from "../../src/kit/StarRating";
import { placeAnchored, placeSubmenu } from "../../src/kit/place";
import { clothFor, coverInitial } from "../../src/kit/covers";
import { createCoverQueue } from "../../src/kit/coverQueue";
import { indexForKey, trapTab, focusableIn } from "../../src/kit/focus";
import { brandPictures } from "../../src/kit/BrandImage";

const key = (k: string, code: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>> = {}) => ({
  key: k,
  code,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe("shortcuts", () => {
  it.each([
    ["Mod+K", key("k", "KeyK", { ctrlKey: true }), "windows", true],
    ["Mod+K", key("k", "KeyK", { metaKey: true }), "mac", true],
    ["Mod+K", key("л", "KeyK", { ctrlKey: true }), "windows", true],
    ["Mod+K", key("K", "KeyK", { ctrlKey: true, shiftKey: true }), "windows", false],
    ["Mod+K", key("k", "KeyK", { ctrlKey: true, metaKey: true }), "windows", false],
    ["Mod+K", key("k", "KeyK", { ctrlKey: true }), "mac", false],
    ["Mod+K", key("r", "KeyK", { ctrlKey: true }), "windows", false],
    ["Mod+1", key("!", "Digit1", { ctrlKey: true }), "other", true],
    ["Mod+,", key("б", "Comma", { ctrlKey: true }), "other", true],
    ["Mod+,", key("<", "Comma", { ctrlKey: true }), "other", false],
    ["Delete", key("Backspace", "Backspace"), "mac", true],
    ["Delete", key("Backspace", "Backspace"), "windows", false],
    ["Alt+Enter", key("Enter", "Enter", { altKey: true }), "windows", true],
  ] as const)("%s with %o on %s is %s", (combo, event, platform, want) => {
    expect(matchShortcut(combo, event, platform)).toBe(want);
  });

  it("names the primary modifier per platform", () => {
    expect(ariaShortcut("Mod+Shift+K", "mac")).toBe("Meta+Shift+K");
    expect(ariaShortcut("Mod+Shift+K", "other")).toBe("Control+Shift+K");
    expect(["Mod", "Shift", "Space", "K"].map((p) => capText(p, "mac"))).toEqual(["⌘", "⇧", "␣", "K"]);
    expect(["Mod", "Space"].map((p) => capText(p, "windows"))).toEqual(["Ctrl", "␣"]);
  });
});

describe("star rating keys", () => {
  it.each([
    [10, "ArrowRight", false, 10],
    [1, "ArrowLeft", false, null],
    [null, "ArrowRight", false, 2],
    [null, "ArrowUp", true, 1],
    [null, "ArrowLeft", false, undefined],
    [5, "ArrowDown", true, 4],
    [4, "3", false, 6],
    [4, "0", false, null],
    [4, "Delete", false, null],
    [4, "x", false, undefined],
  ] as const)("from %s, %s (shift %s) gives %s", (value, k, shift, want) => {
    expect(ratingForKey(value, k, shift)).toBe(want);
  });
});

describe("placement", () => {
  const viewport = { width: 800, height: 600 };
  const rect = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height });
  it("flips below to above near the bottom edge and clamps into the window", () => {
    expect(placeAnchored(rect(100, 560, 80, 30), { width: 200, height: 150 }, { viewport })).toEqual({ left: 100, top: 404, side: "above" });
    expect(placeAnchored(rect(100, 100, 80, 30), { width: 200, height: 150 }, { viewport })).toEqual({ left: 100, top: 136, side: "below" });
    expect(placeAnchored(rect(10, 20, 80, 30), { width: 200, height: 150 }, { viewport, side: "above" }).side).toBe("below");
    expect(placeAnchored(rect(700, 100, 80, 30), { width: 200, height: 50 }, { viewport }).left).toBe(592);
    expect(placeAnchored(rect(300, 100, 80, 30), { width: 1000, height: 50 }, { viewport }).left).toBe(8);
    expect(placeAnchored(rect(300, 100, 80, 30), { width: 100, height: 50 }, { viewport, align: "center" }).left).toBe(290);
  });

  it("places to the side only where it fits, else falls back below", () => {
    expect(placeAnchored(rect(300, 100, 80, 30), { width: 100, height: 40 }, { viewport, side: "left" })).toEqual({ left: 194, top: 95, side: "left" });
    expect(placeAnchored(rect(50, 100, 80, 30), { width: 100, height: 40 }, { viewport, side: "left" }).side).toBe("below");
    expect(placeSubmenu(rect(600, 100, 150, 28), { width: 200, height: 100 }, viewport)).toEqual({ left: 396, top: 94, side: "below" });
  });
});

describe("covers", () => {
  it("chooses a cloth from the title's FNV-1a hash, the same for both Unicode forms", () => {
    const cloths = ["War and Peace", "Anna Karenina", "", "Émile"].map(clothFor);
    for (const c of cloths) expect(c).toBeGreaterThanOrEqual(1), expect(c).toBeLessThanOrEqual(8);
    expect(clothFor("")).toBe((2166136261 % 8) + 1);
    expect(clothFor("E\u0301mile")).toBe(clothFor("\u00c9mile"));
    // "a": (2166136261 ^ 97) * 16777619 mod 2^32 = 3826002220
    expect(clothFor("a")).toBe((3826002220 % 8) + 1);
  });

  it("takes the first grapheme after leading marks", () => {
    expect(coverInitial("« Преступление »")).toBe("П");
    expect(coverInitial("...1984")).toBe("1");
    expect(coverInitial("👍🏽 and")).toBe("a");
    expect(coverInitial("")).toBe("");
  });

  it("picks the Windows artwork everywhere but macOS, and Windows marks for the brand place on macOS", () => {
    expect(brandPictures("brand", "mac")).toEqual(brandPictures("brand", "windows"));
    expect(brandPictures("about", "mac")).not.toEqual(brandPictures("about", "other"));
  });
});

describe("cover queue", () => {
  // Frames run by hand: each call of step() runs the callbacks asked before it.
  function setup(max = 2) {
    let pending: (() => void)[] = [];
    const step = () => {
      const now = pending;
      pending = [];
      now.forEach((cb) => cb());
    };
    const queue = createCoverQueue((cb) => void pending.push(cb), max);
    const started: string[] = [];
    const add = (name: string) => queue.wait(() => started.push(name));
    const addStayed = (name: string) => queue.wait(() => started.push(name), true);
    return { queue, step, started, add, addStayed };
  }

  it("starts the covers of a place that stayed at once, within the same limit, ahead of cards still passing", () => {
    const { queue, step, started, add, addStayed } = setup(2);
    const passing = add("passing");
    const ends = ["a", "b", "c"].map(addStayed);
    expect(started).toEqual(["a", "b"]);
    expect([queue.loading, queue.waiting]).toEqual([2, 2]);
    ends[0]();
    expect(started).toEqual(["a", "b", "c"]);
    passing();
    ends[1]();
    step();
    step();
    expect(started).toEqual(["a", "b", "c"]);
    expect([queue.loading, queue.waiting]).toEqual([1, 0]);
  });

  it("starts a cover only after its card stayed a further frame, newest first, a few at a time", () => {
    const { queue, step, started, add } = setup(2);
    const ends = ["a", "b", "c"].map(add);
    step();
    expect(started).toEqual([]);
    step();
    expect(started).toEqual(["c", "b"]);
    expect([queue.loading, queue.waiting]).toEqual([2, 1]);
    ends[2]();
    expect(started).toEqual(["c", "b", "a"]);
    ends[2]();
    expect(queue.loading).toBe(2);
  });

  it("never starts the covers of cards that went before their turn, and frees a place when a started card goes", () => {
    const { queue, step, started, add } = setup(1);
    const passed = add("passed");
    step();
    passed();
    step();
    expect(started).toEqual([]);
    const first = add("first");
    const second = add("second");
    step();
    step();
    expect(started).toEqual(["second"]);
    first();
    expect(queue.waiting).toBe(0);
    second();
    expect([queue.loading, queue.waiting]).toEqual([0, 0]);
    add("next");
    step();
    step();
    expect(started).toEqual(["second", "next"]);
  });
});

describe("focus helpers", () => {
  it.each([
    ["Home", 3, 5, {}, 0],
    ["End", 0, 5, {}, 4],
    ["ArrowRight", 4, 5, {}, 4],
    ["ArrowRight", 4, 5, { wrap: true }, 0],
    ["ArrowDown", 1, 9, { cols: 3 }, 4],
    ["ArrowUp", 1, 9, { cols: 3, wrap: true }, 7],
    ["ArrowDown", 1, 5, {}, undefined],
    ["ArrowDown", 1, 5, { vertical: true }, 2],
    ["ArrowRight", 1, 5, { vertical: true }, undefined],
    ["ArrowRight", 1, 5, { vertical: true, both: true }, 2],
    ["Enter", 1, 5, {}, undefined],
    ["Home", 0, 0, {}, undefined],
  ] as const)("indexForKey(%s, %d, %d, %o) = %s", (k, index, count, options, want) => {
    expect(indexForKey(k, index, count, options)).toBe(want);
  });

  it("trapTab wraps at both ends and cancels when nothing can take the focus", () => {
    document.body.innerHTML = `<div id="c"><button>a</button><input hidden><div inert><button>x</button></div><button>b</button></div><div id="e"></div>`;
    for (const el of Array.from(document.querySelectorAll("button, input"))) (el as HTMLElement).getClientRects = () => [{}] as unknown as DOMRectList;
    const c = document.getElementById("c")!;
    const [a, , , b] = Array.from(c.querySelectorAll("button, input")) as HTMLElement[];
    expect(focusableIn(c)).toEqual([a, b]);
    const tab = (shiftKey: boolean) => {
      const e = new KeyboardEvent("keydown", { key: "Tab", shiftKey, cancelable: true });
      trapTab(e, c);
      return e.defaultPrevented;
    };
    b.focus();
    expect(tab(false)).toBe(true);
    expect(document.activeElement).toBe(a);
    expect(tab(true)).toBe(true);
    expect(document.activeElement).toBe(b);
    a.focus();
    expect(tab(false)).toBe(false);
    const e = new KeyboardEvent("keydown", { key: "Tab", cancelable: true });
    trapTab(e, document.getElementById("e")!);
    expect(e.defaultPrevented).toBe(true);
  });
});

describe("favourite ribbons", () => {
  it("clip each by a path of their own, so that ids stay unique in the page", async () => {
    const { createElement } = await import("react");
    const { renderToStaticMarkup } = await import("react-dom/server");
    const { FavouriteMark, FavouriteToggle } = await import("../../src/kit/Favourite");
    const toggle = (value: boolean) => createElement(FavouriteToggle, { value, onChange: () => {}, label: "Favourite", addHint: "Add", removeHint: "Remove" });
    const host = document.createElement("div");
    host.innerHTML = renderToStaticMarkup(createElement("div", null, toggle(true), toggle(false), createElement(FavouriteMark, { label: "Favourite" }), createElement(FavouriteMark)));
    const svgs = [...host.querySelectorAll("svg.ribbon")];
    expect(svgs).toHaveLength(4);
    const ids = svgs.map((svg) => svg.querySelector("clipPath")!.id);
    expect(new Set(ids).size).toBe(4);
    // Each ribbon refers to the clip inside itself.
    svgs.forEach((svg, i) => expect(svg.querySelector("g")!.getAttribute("clip-path")).toBe(`url(#${ids[i]})`));
  });
});
