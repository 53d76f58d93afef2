// What the library gate shows for a library status, and the small rules around it.
import type { LibraryStatus } from "../runtime/libraryStatus";
import { KEYS, readJson, writeJson } from "../runtime/storage";
import type { AdoptProgress } from "./api";

export type GateSheet =
  | "library"
  | "damaged"
  | "adoption"
  | "opening"
  | "calibre"
  | "adopt-folder"
  | "locked"
  | "missing"
  | "create"
  | "failed";

/** Which sheet (or the library) a status, an adoption and a gate failure call for. */
export function gateSheet(status: LibraryStatus | null, adoption: AdoptProgress | null, failure: unknown): GateSheet {
  if (status?.phase === "open" && status.readOnly === "damaged") return "damaged";
  if (status?.phase === "open") return "library";
  if (adoption?.phase === "running") return "adoption";
  if (!status) return failure ? "failed" : "opening";
  switch (status.phase) {
    case "opening":
      return "opening";
    case "needs_setup":
      if (status.isCalibre) return "calibre";
      if (status.canCreate && status.isDefault) return failure ? "failed" : "opening";
      if (!status.canCreate) return "adopt-folder";
      return "create";
    case "locked":
      return "locked";
    case "missing":
      return "missing";
    default:
      return "failed";
  }
}

/** Automatic actions run once per phase, path and fallback-names flag. */
export const onceKey = (s: LibraryStatus) => [s.phase, s.path ?? "", String(!!s.hasFallbackNames)].join("|");

export type AutoAction = "create-default" | "fallback-names" | null;

export function autoAction(s: LibraryStatus | null): AutoAction {
  if (!s) return null;
  if (s.phase === "needs_setup" && s.canCreate && s.isDefault) return "create-default";
  if (s.phase === "open" && !s.readOnly && !s.hasFallbackNames) return "fallback-names";
  return null;
}

const WELCOME_MAX = 20;

export function welcomeDone(path: string | undefined): boolean {
  if (!path) return false;
  const list = readJson<unknown>(KEYS.welcomeDone, []);
  return Array.isArray(list) && list.includes(path);
}

export function markWelcomeDone(path: string | undefined): void {
  if (!path) return;
  const raw = readJson<unknown>(KEYS.welcomeDone, []);
  const list = (Array.isArray(raw) ? raw : []).filter((p): p is string => typeof p === "string" && p !== path);
  list.push(path);
  writeJson(KEYS.welcomeDone, list.slice(-WELCOME_MAX));
}

const isWindowsPath = (p: string) => /^[A-Za-z]:[\\/]/.test(p) || p.startsWith("\\\\");

/** Paths compared after trimming, without trailing separators; Windows paths with backslashes and any case. */
export function samePathKey(path: string): string {
  let p = path.trim();
  if (isWindowsPath(p)) p = p.replace(/\//g, "\\").toLowerCase();
  while (p.length > 1 && /[\\/]$/.test(p) && !/^[A-Za-z]:\\$/.test(p)) p = p.slice(0, -1);
  return p;
}

/** The open library first, then the known ones in their order, each once. */
export function knownLibraries(open: string | undefined, known: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const p of [open, ...known]) {
    if (!p || !p.trim()) continue;
    const k = samePathKey(p);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(p.trim());
  }
  return out;
}

export function folderName(path: string): string {
  const parts = path.trim().split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}
