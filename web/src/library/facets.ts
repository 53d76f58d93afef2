// Sidebar counts and filter values: `zerez_facets` and `zerez_totals` for the current
// space, refreshed 400 ms after a request (requests meanwhile merge into one).
import { createStore, type Store } from "../runtime/store";
import type { Facets, Space, Totals } from "./types";

export const FACETS_DELAY_MS = 400;

export type FacetsState = { space: Space; facets: Facets } | null;
export type TotalsState = { zerez: number; comics: number };

type Reader<T> = (space: Space) => Promise<T>;

/** Runs a read at most once per delay; only answers of the newest request for the current space count. */
class Scheduled<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private asked = 0;
  private applied = 0;

  constructor(
    private readonly read: Reader<T>,
    private readonly space: () => Space,
    private readonly take: (value: T, space: Space) => void,
  ) {}

  request(ms = FACETS_DELAY_MS): void {
    if (ms <= 0) {
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      this.run();
      return;
    }
    if (this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.run();
    }, ms);
  }

  cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.asked += 1;
  }

  private run(): void {
    const mine = ++this.asked;
    const space = this.space();
    this.read(space).then(
      (value) => {
        if (mine < this.applied || space !== this.space()) return;
        this.applied = mine;
        this.take(value, space);
      },
      () => {},
    );
  }
}

export class FacetsFeed {
  readonly facets: Store<FacetsState> = createStore<FacetsState>(null);
  readonly totals: Store<TotalsState> = createStore<TotalsState>({ zerez: 0, comics: 0 });
  private readonly facetsRun: Scheduled<Facets>;
  private readonly totalsRun: Scheduled<Totals>;

  constructor(
    readFacets: Reader<Facets>,
    private readonly readTotals: Reader<Totals>,
    space: () => Space,
  ) {
    this.facetsRun = new Scheduled(readFacets, space, (f, s) => {
      this.facets.set({ space: s, facets: f });
      this.takeTotals(f.totals, s);
    });
    this.totalsRun = new Scheduled(readTotals, space, (t, s) => this.takeTotals(t, s));
  }

  refreshFacets(ms = FACETS_DELAY_MS): void {
    this.facetsRun.request(ms);
  }

  refreshTotals(ms = FACETS_DELAY_MS): void {
    this.totalsRun.request(ms);
  }

  reset(): void {
    this.facetsRun.cancel();
    this.totalsRun.cancel();
    this.facets.set(null);
    this.totals.set({ zerez: 0, comics: 0 });
  }

  private takeTotals(t: Totals, space: Space): void {
    if (space === "book") {
      this.totals.set({ zerez: t.zerezTotal ?? t.all, comics: t.comicsTotal ?? 0 });
      return;
    }
    if (t.zerezTotal !== undefined) {
      this.totals.set({ zerez: t.zerezTotal, comics: t.all });
      return;
    }
    this.totals.patch({ comics: t.all });
    this.readTotals("book").then(
      (books) => this.totals.patch({ zerez: books.zerezTotal ?? books.all }),
      () => {},
    );
  }
}
