import { describe, expect, it, vi } from "vitest";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { deliverEvent, listenEvent } from "../../src/runtime/events";
import { subscribeHook } from "../../src/runtime/hooks";
import { createStore, shallowEqual } from "../../src/runtime/store";
import { makeFeed } from "../../src/runtime/feed";
import { catalogAddress, catalogBookAddress, parseCatalogPort } from "../../src/runtime/catalog";
import { chromeKind, detectPlatform } from "../../src/runtime/environment";
import { takeOpdsScroll, readJson, writeJson } from "../../src/runtime/storage";
import { newGeneration } from "../../src/runtime/libraryStatus";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("events", () => {
  it("fans out to every handler and honours this-window-only", async () => {
    const all = vi.fn();
    const mine = vi.fn();
    const offAll = await listenEvent("window-caption", all);
    const offMine = await listenEvent("window-caption", mine, true);
    deliverEvent("window-caption", { hover: "close" }, "reader-x", "main");
    deliverEvent("window-caption", { hover: null }, "main", "main");
    deliverEvent("devices", {}, null, "main");
    expect(all).toHaveBeenCalledTimes(2);
    expect(mine.mock.calls).toEqual([[{ hover: null }]]);
    offAll();
    offMine();
    deliverEvent("window-caption", {}, "main", "main");
    expect(all).toHaveBeenCalledTimes(2);
  });

  it("a throwing handler does not keep the others from the event", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const good = vi.fn();
    const off1 = await listenEvent("sync", () => {
      throw new Error("boom");
    });
    const off2 = await listenEvent("sync", good);
    deliverEvent("sync", 1, null, "main");
    expect(good).toHaveBeenCalledWith(1);
    off1();
    off2();
  });
});

describe("script hooks", () => {
  it("one global calls every subscriber and stays after the last leaves", () => {
    const a = vi.fn();
    const b = vi.fn();
    const offA = subscribeHook("__zoSpeech", a);
    const offB = subscribeHook("__zoSpeech", b);
    const hook = () => (window as unknown as { __zoSpeech: (p: unknown) => void }).__zoSpeech;
    hook()({ kind: "started", id: 3 });
    offA();
    hook()({ kind: "done", id: null });
    offB();
    hook()({ kind: "stopped" });
    expect(a.mock.calls).toEqual([[{ kind: "started", id: 3 }]]);
    expect(b.mock.calls).toEqual([[{ kind: "started", id: 3 }], [{ kind: "done", id: null }]]);
    expect(typeof hook()).toBe("function");
  });
});

describe("stores", () => {
  it("set skips equal values and lets a listener unsubscribe while called", () => {
    const store = createStore({ a: 1 });
    const calls: string[] = [];
    const off1 = store.subscribe(() => {
      calls.push("1");
      off1();
    });
    store.subscribe(() => calls.push("2"));
    const same = store.get();
    store.set(same);
    store.patch({ a: 2 });
    store.set((v) => ({ ...v, a: 3 }));
    expect(calls).toEqual(["1", "2", "2"]);
    expect(store.get()).toEqual({ a: 3 });
  });

  it("shallowEqual compares own keys with Object.is", () => {
    expect(shallowEqual({ a: 1, b: NaN }, { a: 1, b: NaN })).toBe(true);
    expect(shallowEqual({ a: 1 }, { a: 1, b: undefined })).toBe(false);
    expect(shallowEqual({ a: {} }, { a: {} })).toBe(false);
    expect(shallowEqual(null, {})).toBe(false);
  });

  it("use re-renders only when the selected value changes under the equality", async () => {
    const store = createStore({ n: 1, other: 0 });
    let renders = 0;
    function View() {
      renders += 1;
      const v = store.use((s) => ({ n: s.n }), shallowEqual);
      return createElement("span", null, v.n);
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(createElement(View)));
    const first = renders;
    await act(async () => store.patch({ other: 5 }));
    expect(renders).toBe(first);
    await act(async () => store.patch({ n: 2 }));
    expect(host.textContent).toBe("2");
    expect(renders).toBe(first + 1);
    await act(async () => root.unmount());
  });
});

describe("job feed", () => {
  function source(readValue: Promise<string>) {
    const handlers: ((p: string) => void)[] = [];
    const listen = vi.fn(async (h: (p: string) => void) => {
      handlers.push(h);
      return vi.fn();
    });
    const read = vi.fn(() => readValue);
    const store = createStore("empty");
    return { store, listen, read, handlers, useFeed: makeFeed({ store, listen, read, empty: "empty" }) };
  }

  it("two users share one subscription and one read, and the source stops once", async () => {
    const s = source(Promise.resolve("status"));
    const View = () => createElement("i", null, s.useFeed());
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render([createElement(View, { key: 1 }), createElement(View, { key: 2 })]));
    expect(s.listen).toHaveBeenCalledTimes(1);
    expect(s.read).toHaveBeenCalledTimes(1);
    expect(host.textContent).toBe("statusstatus");
    const off = await s.listen.mock.results[0].value;
    await act(async () => root.render([]));
    expect(off).toHaveBeenCalledTimes(1);
    expect(s.store.get()).toBe("empty");
    await act(async () => root.unmount());
  });

  it("an event that arrives during the read wins over the older answer", async () => {
    let answer!: (v: string) => void;
    const s = source(new Promise<string>((r) => (answer = r)));
    const View = () => createElement("i", null, s.useFeed());
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(createElement(View)));
    await act(async () => s.handlers[0]("from event"));
    await act(async () => answer("stale read"));
    expect(host.textContent).toBe("from event");
    await act(async () => root.unmount());
  });
});

describe("small rules", () => {
  it.each([
    ["MacIntel", "", "mac"],
    ["", "Mozilla/5.0 (iPad; CPU OS 17_0)", "mac"],
    ["Win32", "", "windows"],
    ["Linux x86_64", "Windows-looking UA", "other"],
    ["", "", "other"],
  ])("platform %s / %s is %s", (platform, ua, kind) => {
    expect(detectPlatform(platform, ua)).toBe(kind);
  });

  it("chrome follows the platform, native on Linux or when no custom chrome is wanted", () => {
    expect(chromeKind("windows")).toEqual({ kind: "win-caption", inset: 138 });
    expect(chromeKind("mac")).toEqual({ kind: "mac-lights", inset: 78 });
    expect(chromeKind("other").kind).toBe("native");
    expect(chromeKind("windows", false).kind).toBe("native");
  });

  it.each([
    [" 192.168.1.5 ", 8085, "web", "http://192.168.1.5:8085/"],
    ["fe80::1", 9000, "opds2", "http://[fe80::1]:9000/opds/v2"],
    ["[fe80::1]", 9000, "opds1", "http://[fe80::1]:9000/opds"],
    ["  ", 8085, "web", ""],
  ] as const)("catalogAddress(%s, %d, %s)", (host, port, kind, want) => {
    expect(catalogAddress(host, port, kind)).toBe(want);
  });

  it("catalog book address and port parsing", () => {
    expect(catalogBookAddress("h", 8085, 12)).toBe("http://h:8085/book/12");
    expect(catalogBookAddress("h", 8085, 0)).toBe("");
    expect(catalogBookAddress("h", 8085, 1.5)).toBe("");
    expect(["1024", " 65535 ", "1023", "65536", "8o85", "+9000", ""].map(parseCatalogPort)).toEqual([
      1024, 65535, undefined, undefined, undefined, undefined, undefined,
    ]);
  });

  it("local storage reads tolerate broken values and the catalog-scroll stamp expires", () => {
    localStorage.setItem("zolvabooks.export", "{broken");
    expect(readJson("zolvabooks.export", { ok: 1 })).toEqual({ ok: 1 });
    writeJson("zolvabooks.export", { a: 1 });
    expect(readJson("zolvabooks.export", null)).toEqual({ a: 1 });
    localStorage.setItem("zolvabooks.opds.scroll", String(1_000_000));
    expect(takeOpdsScroll(1_000_000 + 16_000)).toBe(false);
    expect(localStorage.getItem("zolvabooks.opds.scroll")).toBeNull();
    localStorage.setItem("zolvabooks.opds.scroll", String(1_000_000));
    expect(takeOpdsScroll(1_000_000 + 14_000)).toBe(true);
    expect(takeOpdsScroll(1_000_000 + 14_000)).toBe(false);
  });

  it("storage failures are silent", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(readJson("zolvabooks.prefs", "default")).toBe("default");
    expect(() => writeJson("zolvabooks.prefs", {})).not.toThrow();
  });

  it("newGeneration answers true only on a change", () => {
    expect([newGeneration(4), newGeneration(4), newGeneration(5), newGeneration(4)]).toEqual([true, false, true, true]);
  });
});
