// Addresses of the local catalog server, shared by the main window and the settings window.

export type CatalogKind = "web" | "opds1" | "opds2";
export const CATALOG_PATHS: Record<CatalogKind, string> = { web: "/", opds1: "/opds", opds2: "/opds/v2" };
export const DEFAULT_CATALOG_PORT = 8085;
export const HIGHEST_PORT = 65535;
const LOWEST_PORT = 1024;

function hostPart(host: string): string {
  const trimmed = host.trim();
  if (trimmed.includes(":") && !trimmed.startsWith("[")) return `[${trimmed}]`;
  return trimmed;
}

export function catalogAddress(host: string, port: number, kind: CatalogKind): string {
  const h = hostPart(host);
  return h === "" ? "" : `http://${h}:${port}${CATALOG_PATHS[kind]}`;
}

export function catalogBookAddress(host: string, port: number, bookId: number): string {
  const h = hostPart(host);
  if (h === "" || !Number.isSafeInteger(bookId) || bookId <= 0) return "";
  return `http://${h}:${port}/book/${bookId}`;
}

export function parseCatalogPort(text: string): number | undefined {
  const t = text.trim();
  if (!/^[0-9]+$/.test(t)) return undefined;
  const n = Number(t);
  return Number.isSafeInteger(n) && n >= LOWEST_PORT && n <= HIGHEST_PORT ? n : undefined;
}
