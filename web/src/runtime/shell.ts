// The desktop shell's script bridge, as the pages see it. Outside the program
// (an ordinary browser) the bridge object is absent and the pages run in demo mode.

export type ShellBridge = {
  label: string;
  os: string;
  dispatch: ((event: string, payload: unknown, target: string | null) => void) | null;
};

declare global {
  interface Window {
    __zbShell?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__zbShell;
}

export const insideShell: boolean = shellBridge() !== undefined;

/** The calling window's label ("main", "settings", "reader-…"); the page decides outside the shell. */
export function windowLabel(): string {
  const bridge = shellBridge();
  if (bridge) return bridge.label;
  const page = typeof location === "undefined" ? "" : location.pathname;
  if (page.endsWith("/settings.html") || page.endsWith("/settings")) return "settings";
  if (page.endsWith("/reader.html") || page.endsWith("/reader")) return "reader-demo";
  return "main";
}

const CHANNEL = "ipc://localhost/";

async function failureReason(response: Response): Promise<unknown> {
  const type = response.headers.get("content-type") ?? "";
  if (type.startsWith("application/json")) {
    try {
      return await response.json();
    } catch {
      return `invalid error answer (${response.status})`;
    }
  }
  return await response.text();
}

/** One call over the command channel; resolves with the JSON result, rejects with the raw reason. */
export async function postChannel(
  name: string,
  body: BodyInit,
  headers: Record<string, string>,
): Promise<unknown> {
  const response = await fetch(CHANNEL + encodeURIComponent(name), { method: "POST", headers, body });
  if (response.status !== 200) throw await failureReason(response);
  const text = await response.text();
  return text === "" ? null : JSON.parse(text);
}
