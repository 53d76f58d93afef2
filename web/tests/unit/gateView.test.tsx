import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import "../../src/i18n";
import type { LibraryStatus } from "../../src/runtime/libraryStatus";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const notYet = (name: string) => ({ code: "internal", message: `${name} is not available yet` });
const api = vi.hoisted(() => ({
  libraryStatus: vi.fn(),
  libraryAdoptStatus: vi.fn(),
  libraryOpen: vi.fn(),
  librarySetFallbackNames: vi.fn(),
  libraryChooseFolder: vi.fn(),
  onLibraryStatus: vi.fn(async () => () => {}),
  onLibraryAdopt: vi.fn(async () => () => {}),
}));
vi.mock("../../src/library/api", () => ({ libraryApi: api }));

const { LibraryGate } = await import("../../src/main/Gate");
const { libraryStatusError, libraryStatusStore } = await import("../../src/runtime/libraryStatus");

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  libraryStatusStore.set(null);
  libraryStatusError.set(null);
  for (const f of Object.values(api)) f.mockReset();
  api.onLibraryStatus.mockImplementation(async () => () => {});
  api.onLibraryAdopt.mockImplementation(async () => () => {});
  api.libraryAdoptStatus.mockRejectedValue(notYet("library_adopt_status"));
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function show() {
  await act(async () => {
    root.render(createElement(LibraryGate, null, createElement("p", { id: "library" }, "the library")));
  });
  for (let i = 0; i < 5; i++) await act(async () => {});
}

describe("library gate", () => {
  it("shows a command that is not built yet as its catalogue text, never as a library", async () => {
    api.libraryStatus.mockRejectedValue(notYet("library_status"));
    await show();
    expect(host.querySelector("h1")?.textContent).toBe("The library didn’t open");
    expect(host.textContent).toContain("Something went wrong inside Zolva Dediv.");
    expect(host.textContent).not.toContain("is not available yet");
    expect(host.querySelector("#library")).toBeNull();
    const retry = [...host.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Try again"))!;
    api.libraryStatus.mockResolvedValue({ phase: "open", path: "/l", hasFallbackNames: true } satisfies LibraryStatus);
    await act(async () => retry.click());
    for (let i = 0; i < 5; i++) await act(async () => {});
    expect(host.querySelector("#library")).not.toBeNull();
  });

  it("creates the empty default library without asking, once", async () => {
    api.libraryStatus.mockResolvedValue({ phase: "needs_setup", path: "/default", canCreate: true, isDefault: true, hasFallbackNames: false } satisfies LibraryStatus);
    api.libraryOpen.mockResolvedValue({ phase: "open", path: "/default", hasFallbackNames: true } satisfies LibraryStatus);
    await show();
    expect(api.libraryOpen).toHaveBeenCalledTimes(1);
    expect(api.libraryOpen).toHaveBeenCalledWith("/default", "normal", "create", { unknownAuthor: "Unknown author", untitled: "Untitled" });
    expect(host.querySelector("#library")).not.toBeNull();
  });

  it("a locked library offers read-only, and the failing open shows its detail text", async () => {
    api.libraryStatus.mockResolvedValue({ phase: "locked", path: "/l", lockHolder: { computer: "Study-PC", sameComputer: false } } satisfies LibraryStatus);
    api.libraryOpen.mockRejectedValue({ code: "conflict", message: "locked", detail: "library_locked" });
    await show();
    expect(host.querySelector("h1")?.textContent).toBe("This library is open on Study-PC");
    const readOnly = [...host.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Open read-only"))!;
    await act(async () => readOnly.click());
    for (let i = 0; i < 5; i++) await act(async () => {});
    expect(api.libraryOpen).toHaveBeenCalledWith("/l", "read_only", "none", expect.anything());
    expect(host.textContent).toContain("The library is open on another computer or in another Zolva Dediv window.");
  });
});
