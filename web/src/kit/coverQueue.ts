// Covers of scrolled lists start their pictures through one queue. A picture starts once its
// card has stayed through a further frame, so a fast scroll asks for none of the covers it
// passes; the newest cards go first, a few pictures at a time; a card that goes before its
// turn leaves the queue. Each request costs the back end its lookups even when the picture
// is no longer wanted, so a backlog would keep the covers now on screen waiting.

export const MAX_LOADING = 16;

type Entry = { start: () => void; since: number; started: boolean; gone: boolean };

export type CoverQueue = {
  /**
   * Queues a start; answers the call that ends the entry: its card went, or its picture settled.
   * A card whose place already stayed on screen (a jump came to rest on it) is due at once.
   */
  wait(start: () => void, stayed?: boolean): () => void;
  readonly loading: number;
  readonly waiting: number;
};

const nextFrame = (cb: () => void) => {
  requestAnimationFrame(() => cb());
};

export function createCoverQueue(frame: (cb: () => void) => void = nextFrame, max = MAX_LOADING): CoverQueue {
  const waiting: Entry[] = [];
  let loading = 0;
  let tick = 0;
  let ticking = false;
  // An entry is due two frames after it came: a frame asked from a scroll handler comes
  // before the next scroll step, the second one after it.
  const due = (e: Entry) => tick - e.since >= 2;
  const pump = () => {
    while (loading < max) {
      let i = waiting.length - 1;
      while (i >= 0 && !due(waiting[i])) i--;
      if (i < 0) return;
      const [entry] = waiting.splice(i, 1);
      entry.started = true;
      loading += 1;
      entry.start();
    }
  };
  const onFrame = () => {
    ticking = false;
    tick += 1;
    pump();
    if (waiting.some((e) => !due(e))) ask();
  };
  const ask = () => {
    if (ticking) return;
    ticking = true;
    frame(onFrame);
  };
  return {
    wait(start, stayed = false) {
      const entry: Entry = { start, since: stayed ? tick - 2 : tick, started: false, gone: false };
      waiting.push(entry);
      if (stayed) pump();
      else ask();
      return () => {
        if (entry.gone) return;
        entry.gone = true;
        if (entry.started) {
          loading -= 1;
          pump();
        } else waiting.splice(waiting.indexOf(entry), 1);
      };
    },
    get loading() {
      return loading;
    },
    get waiting() {
      return waiting.length;
    },
  };
}

export const coverQueue = createCoverQueue();
