// Follows the back end's `zerez-changed` events: additions in sequence are offered as
// new books; a gap in the sequence, or any other change, rereads the list at once.
import type { ZerezChanged } from "./types";

export type ChangeContext = { importRunning: boolean; listEmpty: boolean; listFits: boolean };

export type ChangeDecision = {
  gap: boolean;
  /** Ids that left the library (trashed or removed). */
  gone: number[];
  refreshFacets: boolean;
  refreshTotals: boolean;
  reloadNow: boolean;
  /** Reread in a moment: only additions while the whole list fits on screen. */
  reloadSoon: boolean;
};

export const LATE_RELOAD_MS = 1500;
export const MARK_MAX = 12;

export class ChangeFollower {
  private lastSeq: number | null = null;
  /** Bumped on every event; open views refetch when it moves. */
  counter = 0;
  /** Books added since the list was last read, in arrival order. */
  newIds: number[] = [];

  get newCount(): number {
    return this.newIds.length;
  }

  take(event: ZerezChanged, ctx: ChangeContext): ChangeDecision {
    this.counter += 1;
    const gap = this.lastSeq !== null && event.seq !== this.lastSeq + 1;
    this.lastSeq = event.seq;
    const changes = Array.isArray(event.changes) ? event.changes : [];
    const onlyAdded = changes.every((c) => c.kind === "added");
    const gone = changes.filter((c) => c.kind === "trashed" || c.kind === "removed").map((c) => c.id);
    const refreshFacets = !onlyAdded || gap || !ctx.importRunning;
    const decision: ChangeDecision = {
      gap,
      gone,
      refreshFacets,
      refreshTotals: !refreshFacets,
      reloadNow: false,
      reloadSoon: false,
    };
    if (gap || !onlyAdded || ctx.listEmpty) {
      this.newIds = [];
      decision.reloadNow = true;
    } else {
      for (const c of changes) if (!this.newIds.includes(c.id)) this.newIds.push(c.id);
      decision.reloadSoon = ctx.listFits && changes.length > 0;
    }
    return decision;
  }

  /** "Show" or a reread that takes the new books in: answers the ids to mark and forgets them. */
  shown(): number[] {
    const ids = this.newIds;
    this.newIds = [];
    return ids;
  }

  /** `library-invalidated`: everything starts over. */
  reset(): void {
    this.counter += 1;
    this.lastSeq = null;
    this.newIds = [];
  }
}

/** Of the new books on screen, the first twelve by row order. */
export function booksToMark(newIds: readonly number[], onScreen: readonly { index: number; id: number }[]): number[] {
  const fresh = new Set(newIds);
  return onScreen
    .filter((r) => fresh.has(r.id))
    .sort((a, b) => a.index - b.index)
    .slice(0, MARK_MAX)
    .map((r) => r.id);
}
