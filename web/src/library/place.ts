import type { BookFilter, MissingField, ReadingStatus } from "./types";

export type NamesOf = "authors" | "series" | "tags";

export type Place =
  | { kind: "all" }
  | { kind: "trash" }
  | { kind: "favourites" }
  | { kind: "duplicates" }
  | { kind: "author" | "series" | "tag" | "collection"; id: number; name: string }
  | { kind: "format" | "language"; value: string }
  | { kind: "names"; of: NamesOf }
  | { kind: "addons" }
  | { kind: "stats" }
  | { kind: "device"; key: string; name: string };

export const ALL: Place = { kind: "all" };

export function placeKey(place: Place): string {
  switch (place.kind) {
    case "author":
    case "series":
    case "tag":
    case "collection":
      return `${place.kind}:${place.id}`;
    case "format":
    case "language":
      return `${place.kind}:${place.value}`;
    case "names":
      return `names:${place.of}`;
    case "device":
      return `device:${place.key}`;
    default:
      return place.kind;
  }
}

export const samePlace = (a: Place, b: Place) => placeKey(a) === placeKey(b);

export const isFilterPlace = (p: Place) => !["all", "trash", "names", "addons", "stats"].includes(p.kind);
export const isPagePlace = (p: Place) => p.kind === "names" || p.kind === "addons" || p.kind === "stats";

/** Places whose content is no book list at all. */
export const showsNoList = (p: Place, space: "book" | "comic") =>
  isPagePlace(p) || p.kind === "duplicates" || p.kind === "device" || (space === "comic" && p.kind === "series");

/** The filter a place puts on the query, if any. */
export function placeFilter(place: Place): BookFilter | null {
  switch (place.kind) {
    case "author":
    case "series":
    case "tag":
    case "collection":
      return { kind: place.kind, value: place.id };
    case "format":
    case "language":
      return { kind: place.kind, value: place.value };
    case "favourites":
      return { kind: "favourite", value: null };
    case "duplicates":
      return { kind: "duplicates", value: null };
    default:
      return null;
  }
}

export type ChipKind =
  | "author"
  | "series"
  | "tag"
  | "collection"
  | "language"
  | "format"
  | "status"
  | "missing"
  | "favourite"
  | "rating"
  | "duplicates";

export type Chip = { kind: ChipKind; value: string | number | null; label: string };

export function chipFilter(chip: Chip): BookFilter {
  switch (chip.kind) {
    case "author":
    case "series":
    case "tag":
    case "collection":
      return { kind: chip.kind, value: Number(chip.value) };
    case "language":
    case "format":
      return { kind: chip.kind, value: String(chip.value ?? "") };
    case "status":
      return { kind: "status", value: chip.value as ReadingStatus };
    case "missing":
      return { kind: "missing", value: chip.value as MissingField };
    case "rating":
      return { kind: "min_rating", value: Number(chip.value) };
    case "favourite":
    case "duplicates":
      return { kind: chip.kind, value: null };
  }
}

export const chipKey = (chip: Chip) => `${chip.kind}:${chip.value ?? ""}`;
