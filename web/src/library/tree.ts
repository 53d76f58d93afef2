// The folder tree layout: the library's folders built from the rows' file paths.
import type { BookRow, SortKey } from "./types";

export type Folder = {
  key: string;
  name: string;
  path: string;
  depth: number;
  folders: Folder[];
  books: BookRow[];
  /** Books below it, at any depth. */
  total: number;
  size: number;
  latestAdded: number;
  latestRead: number;
};

export type TreeRow = { kind: "folder"; folder: Folder; depth: number; expanded: boolean } | { kind: "book"; book: BookRow; depth: number; fileName: string };

/** Splits a path inside the library into its folders and its file name. */
export function pathParts(relPath: string): { folders: string[]; file: string } {
  const parts: string[] = [];
  for (const seg of relPath.replace(/\\/g, "/").split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") parts.pop();
    else parts.push(seg);
  }
  const file = parts.pop() ?? "";
  return { folders: parts, file };
}

const folderKey = (path: string) => path.normalize("NFC").toLocaleLowerCase();
const time = (s?: string) => (s ? Date.parse(s) || 0 : 0);

function newFolder(name: string, path: string, depth: number): Folder {
  return { key: folderKey(path), name, path, depth, folders: [], books: [], total: 0, size: 0, latestAdded: 0, latestRead: 0 };
}

export function buildTree(rows: readonly BookRow[], sort: SortKey, reverse: boolean, language = "en"): Folder {
  const root = newFolder("", "", -1);
  const byKey = new Map<string, Folder>([["", root]]);
  const seen = new Set<number>();
  const fileNames = new Map<number, string>();
  for (const row of rows) {
    if (seen.has(row.id)) continue;
    seen.add(row.id);
    const { folders, file } = pathParts(row.relPath ?? "");
    fileNames.set(row.id, file);
    let here = root;
    let path = "";
    const chain: Folder[] = [root];
    for (const name of folders) {
      path = path ? `${path}/${name}` : name;
      const key = folderKey(path);
      let next = byKey.get(key);
      if (!next) {
        next = newFolder(name, path, here.depth + 1);
        byKey.set(key, next);
        here.folders.push(next);
      }
      here = next;
      chain.push(here);
    }
    here.books.push(row);
    for (const f of chain) {
      f.total += 1;
      f.size += row.size;
      f.latestAdded = Math.max(f.latestAdded, time(row.addedAt));
      f.latestRead = Math.max(f.latestRead, time(row.lastReadAt));
    }
  }
  const collator = new Intl.Collator(language, { numeric: true, sensitivity: "base" });
  const dir = reverse ? -1 : 1;
  const byName = (a: Folder, b: Folder) => collator.compare(a.name, b.name);
  const order = (a: Folder, b: Folder) => {
    if (sort === "added") return dir * (b.latestAdded - a.latestAdded || byName(a, b));
    if (sort === "last_read") return dir * (b.latestRead - a.latestRead || byName(a, b));
    return dir * byName(a, b);
  };
  const sortBooks = (books: BookRow[]) => {
    if (books.length < 2 || (sort !== "title" && sort !== "custom")) return;
    const first = books[0].series?.id;
    const numbered = books.every((b) => b.series && b.series.id === first && typeof b.series.index === "number");
    const byTitle = (a: BookRow, b: BookRow) => collator.compare(a.title, b.title) || a.id - b.id;
    if (numbered) books.sort((a, b) => dir * (a.series!.index! - b.series!.index! || byTitle(a, b)));
    else if (sort === "title") books.sort((a, b) => dir * byTitle(a, b));
  };
  const walk = (f: Folder) => {
    f.folders.sort(order);
    sortBooks(f.books);
    f.folders.forEach(walk);
  };
  walk(root);
  return root;
}

export function fileNameOf(row: BookRow): string {
  return pathParts(row.relPath ?? "").file;
}

/** Rows to draw: each level's folders first (with their rows when expanded), then its books. */
export function flattenTree(root: Folder, expanded: (f: Folder) => boolean): TreeRow[] {
  const out: TreeRow[] = [];
  const walk = (f: Folder, depth: number) => {
    for (const sub of f.folders) {
      const open = expanded(sub);
      out.push({ kind: "folder", folder: sub, depth, expanded: open });
      if (open) walk(sub, depth + 1);
    }
    for (const book of f.books) out.push({ kind: "book", book, depth, fileName: fileNameOf(book) });
  };
  walk(root, 0);
  return out;
}

const FIRST_OPEN = 16;
const FOLLOW_TOPS = 2;
const FOLLOW_DEPTH = 3;

/** The folders open the first time a library's tree is shown. */
export function defaultExpanded(root: Folder): Set<string> {
  const open = new Set<string>();
  const hollow = (f: Folder) => f.books.length === 0 && f.folders.length === 1 && f.folders[0].books.length === 0;
  for (const top of root.folders.slice(0, FIRST_OPEN)) if (!hollow(top)) open.add(top.key);
  let followed = 0;
  for (const top of root.folders) {
    if (followed >= FOLLOW_TOPS) break;
    if (top.books.length > 0) continue;
    followed += 1;
    let f = top;
    for (let level = 0; level < FOLLOW_DEPTH; level++) {
      open.add(f.key);
      if (f.books.length > 0 || f.folders.length === 0) break;
      f = f.folders[0];
    }
  }
  if (open.size === 0 && root.folders[0]) open.add(root.folders[0].key);
  return open;
}

/** Every folder key of the tree (for "Expand all"). */
export function allFolderKeys(root: Folder): Set<string> {
  const out = new Set<string>();
  const walk = (f: Folder) => f.folders.forEach((s) => (out.add(s.key), walk(s)));
  walk(root);
  return out;
}

/** Search words worth marking: at least two characters, longest first. */
export function markWords(search: string): string[] {
  return [...new Set(search.split(/\s+/).filter((w) => [...w].length >= 2))].sort((a, b) => b.length - a.length);
}
