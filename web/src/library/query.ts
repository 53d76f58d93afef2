import { chipFilter, placeFilter, type Chip, type Place } from "./place";
import type { BookFilter, BookQuery, SortKey, Space } from "./types";

export type QueryView = {
  space: Space;
  place: Place;
  chips: readonly Chip[];
  applied: string;
  sort: SortKey;
  reverse: boolean;
  searchSection: boolean;
};

const same = (a: BookFilter, b: BookFilter) => JSON.stringify(a) === JSON.stringify(b);

/** The query of the shown list: the place's filter, the chips grouped by kind, search and sort. */
export function buildQuery(view: QueryView): BookQuery {
  const search = view.applied.trim();
  const own = search !== "" && !view.searchSection ? null : placeFilter(view.place);
  const groups = new Map<string, BookFilter[]>();
  for (const chip of view.chips) {
    const f = chipFilter(chip);
    if (own && same(f, own)) continue;
    const group = groups.get(f.kind) ?? [];
    if (group.some((g) => same(g, f))) continue;
    group.push(f);
    groups.set(f.kind, group);
  }
  const filters: BookFilter[] = own ? [own] : [];
  for (const group of groups.values()) filters.push(group.length === 1 ? group[0] : { kind: "any", value: group });
  const query: BookQuery = { kind: view.space, trash: view.place.kind === "trash", filters, sort: view.sort, reverse: view.reverse };
  if (search !== "") query.search = search;
  return query;
}

/** Two queries are the same query when their keys are equal. */
export function queryKey(q: BookQuery): string {
  return JSON.stringify([q.kind ?? "book", q.trash, q.filters, q.search ?? "", q.sort, q.reverse]);
}

/** The same query but for its order: a change of only sort or reverse keeps the selection. */
export function orderFreeKey(q: BookQuery): string {
  return JSON.stringify([q.kind ?? "book", q.trash, q.filters, q.search ?? ""]);
}
