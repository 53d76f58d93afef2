import { useCallback, useRef, useSyncExternalStore } from "react";

export type Listener = () => void;

export type Store<T> = {
  get(): T;
  set(next: T | ((current: T) => T)): void;
  patch(partial: Partial<T>): void;
  subscribe(listener: Listener): () => void;
  use<S = T>(selector?: (value: T) => S, equal?: (a: S, b: S) => boolean): S;
};

export function shallowEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every(
    (k) => Object.prototype.hasOwnProperty.call(b, k) && Object.is((a as never)[k], (b as never)[k]),
  );
}

const identity = <T,>(v: T) => v;

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<Listener>();
  const store: Store<T> = {
    get: () => value,
    set(next) {
      const resolved = typeof next === "function" ? (next as (c: T) => T)(value) : next;
      if (Object.is(resolved, value)) return;
      value = resolved;
      for (const listener of [...listeners]) listener();
    },
    patch(partial) {
      store.set({ ...(value as object), ...(partial as object) } as T);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    use<S>(selector?: (value: T) => S, equal: (a: S, b: S) => boolean = Object.is) {
      return useSelected(store, (selector ?? identity) as (value: T) => S, equal);
    },
  };
  return store;
}

function useSelected<T, S>(store: Store<T>, selector: (value: T) => S, equal: (a: S, b: S) => boolean): S {
  const kept = useRef<{ state: T; selector: (value: T) => S; value: S } | null>(null);
  const snapshot = useCallback(() => {
    const state = store.get();
    const last = kept.current;
    if (last && Object.is(last.state, state) && last.selector === selector) return last.value;
    const value = selector(state);
    if (last && equal(last.value, value)) {
      kept.current = { state, selector, value: last.value };
      return last.value;
    }
    kept.current = { state, selector, value };
    return value;
  }, [store, selector, equal]);
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
}
