import { describe, expect, it, vi, afterEach } from "vitest";
import { CommandError, invokeCommand, invokeCoverSet, toCommandError } from "../../src/runtime/command";

describe("toCommandError", () => {
  const cases: [string, unknown, { code: string; message: string; detail?: string }][] = [
    ["a record", { code: "not_found", message: "no such book" }, { code: "not_found", message: "no such book" }],
    [
      "a record with detail",
      { code: "conflict", message: "locked", detail: "library_locked" },
      { code: "conflict", message: "locked", detail: "library_locked" },
    ],
    ["a plain refusal", "Command x not allowed by ACL", { code: "internal", message: "Command x not allowed by ACL" }],
    ["an unknown kind", { code: "weird", message: "m" }, { code: "internal", message: "[object Object]" }],
    ["null", null, { code: "internal", message: "null" }],
    ["a thrown error", new TypeError("Load failed"), { code: "internal", message: "Load failed" }],
  ];
  it.each(cases)("normalises %s", (_, input, want) => {
    const error = toCommandError(input);
    expect(error).toBeInstanceOf(CommandError);
    expect({ code: error.code, message: error.message, detail: error.detail }).toEqual({ detail: undefined, ...want });
  });

  it("returns a CommandError unchanged", () => {
    const error = new CommandError("read_only", "r");
    expect(toCommandError(error)).toBe(error);
  });
});

describe("invokeCommand", () => {
  afterEach(() => vi.unstubAllGlobals());

  function answer(status: number, body: string, type: string) {
    const fetch = vi.fn(async () => new Response(body, { status, headers: { "content-type": type } }));
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  it("posts camelCase JSON to the command channel and answers the result", async () => {
    const fetch = answer(200, '{"version":"2.4.0"}', "application/json");
    await expect(invokeCommand("zerez_window", { offset: 0, limit: 200, query: null })).resolves.toEqual({
      version: "2.4.0",
    });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("ipc://localhost/zerez_window");
    expect(init.method).toBe("POST");
    expect(init.body).toBe('{"offset":0,"limit":200,"query":null}');
  });

  it("sends an empty object when no arguments are given, and reads a null result", async () => {
    const fetch = answer(200, "null", "application/json");
    await expect(invokeCommand("app_quit")).resolves.toBeNull();
    expect((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].body).toBe("{}");
  });

  it("encodes shell operation names", async () => {
    const fetch = answer(200, "7", "application/json");
    await expect(invokeCommand("plugin:event|listen", { event: "devices" })).resolves.toBe(7);
    expect((fetch.mock.calls[0] as unknown as [string])[0]).toBe("ipc://localhost/plugin%3Aevent%7Clisten");
  });

  it("turns a JSON failure into its error record", async () => {
    answer(400, '{"code":"invalid_request","message":"main window only"}', "application/json; charset=utf-8");
    await expect(invokeCommand("prefs_get")).rejects.toMatchObject({ code: "invalid_request", message: "main window only" });
  });

  it("turns a plain-text refusal into internal with its text", async () => {
    answer(403, "Command prefs_get not allowed by ACL", "text/plain");
    await expect(invokeCommand("prefs_get")).rejects.toMatchObject({
      code: "internal",
      message: "Command prefs_get not allowed by ACL",
    });
  });

  it("sends cover bytes raw with the book id header", async () => {
    const fetch = answer(200, "null", "application/json");
    await invokeCoverSet(42, new Uint8Array([1, 2, 3]));
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("ipc://localhost/zerez_cover_set");
    expect(init.headers).toEqual({ "content-type": "application/octet-stream", "x-zb-book": "42" });
    expect(Array.from(init.body as Uint8Array)).toEqual([1, 2, 3]);
  });
});
