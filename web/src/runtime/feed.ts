import { useEffect } from "react";
import type { Store } from "./store";

export type FeedSource<T> = {
  store: Store<T>;
  /** Subscribes to the family's event. */
  listen: (handler: (payload: T) => void) => Promise<() => void>;
  /** Reads the family's current status. */
  read: () => Promise<T>;
  /** What the store holds while nobody watches. */
  empty: T;
  /** Another trigger that refreshes the store; yields its clean-up. */
  also?: (refresh: () => void) => (() => void) | void;
};

/** A reference-counted job feed: one subscription and one read however many components watch. */
export function makeFeed<T>(source: FeedSource<T>): () => T {
  let users = 0;
  let running: { stop: () => void } | null = null;

  function start() {
    let alive = true;
    let events = 0;
    let unlisten: (() => void) | null = null;
    let cleanAlso: (() => void) | void = undefined;
    const refresh = () => {
      const seen = events;
      source.read().then(
        (value) => {
          if (alive && events === seen) source.store.set(value);
        },
        () => {},
      );
    };
    source
      .listen((payload) => {
        events += 1;
        if (alive) source.store.set(payload);
      })
      .then(
        (off) => {
          if (!alive) {
            off();
            return;
          }
          unlisten = off;
          refresh();
        },
        () => {},
      );
    cleanAlso = source.also?.(refresh);
    running = {
      stop() {
        alive = false;
        if (typeof cleanAlso === "function") cleanAlso();
        unlisten?.();
        source.store.set(source.empty);
      },
    };
  }

  return function useFeed(): T {
    useEffect(() => {
      users += 1;
      if (users === 1 && !running) start();
      return () => {
        users -= 1;
        queueMicrotask(() => {
          if (users === 0 && running) {
            const r = running;
            running = null;
            r.stop();
          }
        });
      };
    }, []);
    return source.store.use();
  };
}
