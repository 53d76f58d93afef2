// Cover pictures come from the back end's cover scheme, keyed by the row's cover key.
import { platformKind } from "../runtime/environment";

const KEY = /^[0-9a-f]{64}$/;

export type CoverSizeName = "thumb" | "cover";

// Demo mode paints its own covers; inside the program this stays null.
let painter: ((key: string, size: CoverSizeName) => string | null) | null = null;
export function paintCoversWith(fn: typeof painter): void {
  painter = fn;
}

export function coverAddress(key: string | null | undefined, size: CoverSizeName = "thumb"): string | null {
  if (!key || !KEY.test(key)) return null;
  if (painter) return painter(key, size);
  return platformKind === "windows" ? `http://zbcover.localhost/${size}/${key}` : `zbcover://localhost/${size}/${key}`;
}
