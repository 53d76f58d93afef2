// What a drop on the main window would do with its paths: set a cover, add books, or nothing.
const PICTURES = ["jpg", "jpeg", "png", "webp", "gif", "bmp", "tif", "tiff", "heic", "heif", "avif"];

const lastPart = (path: string) => path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? "";

/** The extension of a path's last component: a dot after its first character. */
export function extensionOf(path: string): string | null {
  const name = lastPart(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : null;
}

export const isPicture = (path: string) => PICTURES.includes(extensionOf(path) ?? "");

export type DropPlan =
  | { kind: "pictures" }
  | { kind: "none"; files: number; extensions: string[] }
  | { kind: "books"; books: number; folders: number; others: number; total: number };

export function classifyDrop(paths: readonly string[], formats: readonly string[]): DropPlan {
  if (paths.length > 0 && paths.every(isPicture)) return { kind: "pictures" };
  if (formats.length === 0) return { kind: "books", books: paths.length, folders: 0, others: 0, total: paths.length };
  const endings = formats.map((f) => `.${f.toLowerCase()}`);
  let books = 0;
  let folders = 0;
  const others: string[] = [];
  for (const p of paths) {
    const name = lastPart(p).toLowerCase();
    if (endings.some((e) => name.endsWith(e) && name.length > e.length)) books += 1;
    else if (extensionOf(p) !== null) others.push(`.${extensionOf(p)}`);
    else folders += 1;
  }
  if (books === 0 && folders === 0) return { kind: "none", files: others.length, extensions: [...new Set(others)] };
  return { kind: "books", books, folders, others: others.length, total: paths.length };
}
