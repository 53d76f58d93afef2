// Pages through the books of one query, 200 rows at a time, keeping at most ten pages.
// A few pages are asked at a time; a page that has scrolled away before its turn is not
// asked at all, so a fast scroll leaves no backlog ahead of the page now in view.
import { toCommandError, type CommandError } from "../runtime/command";
import { createStore, type Store } from "../runtime/store";
import { queryKey } from "./query";
import type { BookQuery, BookRow, BookWindow } from "./types";

export const PAGE_SIZE = 200;
export const MAX_PAGES = 10;
export const MAX_ASKING = 2;

export type PagerState = { key: string; count: number; loading: boolean; error: CommandError | null; version: number };

export type FetchWindow = (query: BookQuery, offset: number, limit: number) => Promise<BookWindow>;

const ignored = (e: CommandError) => e.detail === "library_not_open";

export class BookPager {
  readonly state: Store<PagerState>;
  private pages = new Map<number, BookRow[]>();
  private asked = new Set<number>();
  private asking = 0;
  /** Pages a waiting caller wants, asked when a place frees; newest last. */
  private later = new Set<number>();
  private query: BookQuery | null = null;
  private generation = 0;
  private range: [number, number] = [0, PAGE_SIZE];

  constructor(private readonly fetch: FetchWindow) {
    this.state = createStore<PagerState>({ key: "", count: 0, loading: false, error: null, version: 0 });
  }

  get currentQuery(): BookQuery | null {
    return this.query;
  }
  get currentGeneration(): number {
    return this.generation;
  }
  get visibleRange(): [number, number] {
    return this.range;
  }
  /** Page numbers held, least recently used first. */
  get heldPages(): number[] {
    return [...this.pages.keys()];
  }

  /** A new query (by key) starts over at `start`; the same query does nothing. */
  setQuery(query: BookQuery, start = 0): void {
    const key = queryKey(query);
    if (this.query && key === this.state.get().key) return;
    this.query = query;
    this.range = [start, start + PAGE_SIZE];
    this.state.patch({ key, loading: true, error: null });
    this.reread();
  }

  /** Another library: nothing held counts any more. */
  forget(): void {
    this.generation += 1;
    this.query = null;
    this.pages.clear();
    this.asked.clear();
    this.asking = 0;
    this.later.clear();
    this.state.set({ key: "", count: 0, loading: false, error: null, version: this.state.get().version + 1 });
  }

  reread(): void {
    const query = this.query;
    if (!query) return;
    const generation = ++this.generation;
    this.asked.clear();
    this.asking = 0;
    this.later.clear();
    this.state.patch({ loading: true });
    const [from, to] = this.range;
    const first = Math.floor(from / PAGE_SIZE);
    const last = Math.max(first, Math.floor((to - 1) / PAGE_SIZE));
    const wanted: number[] = [];
    for (let p = first; p <= last; p++) wanted.push(p);
    Promise.all(wanted.map((p) => this.fetch(query, p * PAGE_SIZE, PAGE_SIZE))).then(
      (answers) => {
        if (generation !== this.generation) return;
        this.pages.clear();
        wanted.forEach((p, i) => this.pages.set(p, answers[i].rows));
        const s = this.state.get();
        this.state.set({ ...s, count: answers[0]?.count ?? 0, loading: false, error: null, version: s.version + 1 });
        this.ensure(this.range[0], this.range[1]);
      },
      (reason) => {
        if (generation !== this.generation) return;
        const error = toCommandError(reason);
        this.state.patch({ loading: false, error: ignored(error) ? null : error });
      },
    );
  }

  invalidate(): void {
    this.reread();
  }

  /** The views ask for the rows coming into view. */
  ensure(from: number, to: number): void {
    this.range = [Math.max(0, from), Math.max(from, to)];
    const s = this.state.get();
    if (s.loading || !this.query) return;
    const end = Math.min(to, s.count);
    if (end <= from) return;
    for (let p = Math.floor(from / PAGE_SIZE); p <= Math.floor((end - 1) / PAGE_SIZE); p++) this.load(p);
  }

  /** A page of the visible range that finds no free place is asked again from the range then; a kept one is remembered. */
  private load(page: number, keep = false): void {
    const query = this.query;
    if (!query || this.state.get().loading || this.asked.has(page)) return;
    const held = this.pages.get(page);
    if (held) {
      this.pages.delete(page);
      this.pages.set(page, held);
      return;
    }
    if (this.asking >= MAX_ASKING) {
      if (keep) this.later.add(page);
      return;
    }
    this.later.delete(page);
    this.asked.add(page);
    this.asking += 1;
    const generation = this.generation;
    this.fetch(query, page * PAGE_SIZE, PAGE_SIZE).then(
      (answer) => {
        if (generation !== this.generation) return;
        this.asking -= 1;
        this.pages.set(page, answer.rows);
        this.asked.delete(page);
        this.evict();
        // The range in view takes the freed place before the callers woken by the news.
        this.askNext();
        const s = this.state.get();
        this.state.set({ ...s, count: answer.count, error: null, version: s.version + 1 });
      },
      (reason) => {
        if (generation !== this.generation) return;
        this.asking -= 1;
        const error = toCommandError(reason);
        if (!ignored(error)) this.state.patch({ error });
        this.askNext();
      },
    );
  }

  /** A freed place goes to the range in view first, then to the newest page a caller waits for. */
  private askNext(): void {
    this.ensure(this.range[0], this.range[1]);
    for (const page of [...this.later].reverse()) this.load(page, true);
  }

  private evict(): void {
    const [from, to] = this.range;
    const first = Math.floor(from / PAGE_SIZE);
    const last = Math.floor((Math.max(from, to - 1)) / PAGE_SIZE);
    for (const p of [...this.pages.keys()]) {
      if (this.pages.size <= MAX_PAGES) break;
      if (p < first || p > last) this.pages.delete(p);
    }
  }

  rowAt(index: number): BookRow | undefined {
    return this.pages.get(Math.floor(index / PAGE_SIZE))?.[index % PAGE_SIZE];
  }

  /** Resolves with the row once loaded; with nothing when the generation ends, an error comes or the index is past the end. */
  waitRow(index: number): Promise<BookRow | undefined> {
    const generation = this.generation;
    const page = Math.floor(index / PAGE_SIZE);
    return new Promise((resolve) => {
      let off = () => {};
      const check = (): boolean => {
        const s = this.state.get();
        if (generation !== this.generation || s.error) return resolve(undefined), true;
        const row = this.rowAt(index);
        if (row) return resolve(row), true;
        if (s.loading) return false;
        if (index >= s.count) return resolve(undefined), true;
        this.load(page, true);
        return false;
      };
      if (check()) return;
      off = this.state.subscribe(() => {
        if (check()) off();
      });
    });
  }

  /** A loaded row by its book id, with its index. */
  findLoaded(id: number): { row: BookRow; index: number } | null {
    for (const [p, rows] of this.pages) {
      const i = rows.findIndex((r) => r.id === id);
      if (i >= 0) return { row: rows[i], index: p * PAGE_SIZE + i };
    }
    return null;
  }

  /** Ids of [from, to) when every row of it is loaded. */
  loadedIds(from: number, to: number): number[] | null {
    const out: number[] = [];
    for (let i = from; i < to; i++) {
      const row = this.rowAt(i);
      if (!row) return null;
      out.push(row.id);
    }
    return out;
  }

  /**
   * Moves books within the loaded pages (a drag in the hand-sorted order) so that they
   * land before the row now at `to`. Answers the new first index, or null when a row it
   * touches is not loaded.
   */
  moveRows(ids: number[], to: number): number | null {
    const count = this.state.get().count;
    const moving = new Set(ids);
    const where: number[] = [];
    for (const [p, rows] of this.pages) rows.forEach((r, i) => moving.has(r.id) && where.push(p * PAGE_SIZE + i));
    if (where.length !== moving.size) return null;
    const lo = Math.min(to, ...where);
    const hi = Math.min(count, Math.max(to, ...where.map((i) => i + 1)));
    const span: BookRow[] = [];
    for (let i = lo; i < hi; i++) {
      const row = this.rowAt(i);
      if (!row) return null;
      span.push(row);
    }
    const moved = ids.map((id) => span.find((r) => r.id === id)!);
    const rest = span.filter((r) => !moving.has(r.id));
    const before = where.filter((i) => i < to).length;
    const at = Math.max(0, Math.min(rest.length, to - lo - before));
    rest.splice(at, 0, ...moved);
    rest.forEach((row, k) => {
      const i = lo + k;
      this.pages.get(Math.floor(i / PAGE_SIZE))![i % PAGE_SIZE] = row;
    });
    this.state.patch({ version: this.state.get().version + 1 });
    return lo + at;
  }
}
