// The book list as the back end sends it and as the front end asks for it.

export type Space = "book" | "comic";
export type SortKey = "custom" | "title" | "author" | "series" | "added" | "last_read" | "rating";
export const SORT_KEYS: readonly SortKey[] = ["custom", "title", "author", "series", "added", "last_read", "rating"];
export type ReadingStatus = "unread" | "reading" | "finished" | "set_aside";
export type MissingField = "cover" | "description" | "series" | "isbn" | "author" | "language";

export type BookFilter =
  | { kind: "author" | "series" | "tag" | "collection"; value: number }
  | { kind: "format" | "language" | "text"; value: string }
  | { kind: "status"; value: ReadingStatus }
  | { kind: "missing"; value: MissingField }
  | { kind: "favourite" | "duplicates"; value: null }
  | { kind: "min_rating"; value: number }
  | { kind: "any"; value: BookFilter[] }
  | { kind: "not"; value: BookFilter };

export type BookQuery = {
  kind?: Space;
  trash: boolean;
  filters: BookFilter[];
  search?: string;
  sort: SortKey;
  reverse: boolean;
};

export type BookSelection = { query: BookQuery; all: boolean; include: number[]; exclude: number[] };

export type BookRow = {
  id: number;
  revision?: number;
  title: string;
  authors: string[];
  series?: { id: number; name: string; index?: number };
  formats: string[];
  readable: boolean;
  size: number;
  favourite: boolean;
  rating?: number;
  status: ReadingStatus;
  progress?: number | null;
  addedAt: string;
  lastReadAt?: string;
  cover?: string | null;
  coverCrop: boolean;
  languages: string[];
  trashedAt?: string;
  kind: Space;
  comicRtl?: boolean;
  comicPages?: number;
  relPath?: string;
};

export type BookWindow = { count: number; offset?: number; rows: BookRow[] };

export type NamedCount = { id: number; name: string; sort?: string; count: number };
export type ValueCount = { value: string; count: number };
export type CollectionFacet = NamedCount & { cloth?: number | null; glyph?: string | null; smart: boolean; query?: BookQuery };

export type Totals = {
  all: number;
  favourites: number;
  trash: number;
  unread: number;
  reading: number;
  finished: number;
  setAside: number;
  zerezTotal?: number;
  comicsTotal?: number;
  totalAcrossSpaces?: number;
};

export type Facets = {
  authors: NamedCount[];
  series: NamedCount[];
  tags: NamedCount[];
  collections: CollectionFacet[];
  languages: ValueCount[];
  formats: ValueCount[];
  missing: Record<MissingField, number>;
  duplicates: number;
  totals: Totals;
};

export type ChangeKind = "added" | "updated" | "trashed" | "restored" | "removed" | string;
export type ZerezChanged = { seq: number; changes: { id: number; revision?: number; kind: ChangeKind }[] };

/** What every changing command answers; `command` is the undo step's id when there is one. */
export type ChangeResult = { command?: string | null; count: number; [more: string]: unknown };

export type UndoOutcome = { outcome: "undone" | "conflict" | "gone" | "nothing"; action: string; count: number; title?: string; redo?: string | null };
export type RedoOutcome = { outcome: "redone" | "conflict" | "gone" | "nothing"; action: string; count: number; title?: string; undo?: string | null };
