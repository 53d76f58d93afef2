// Global functions the back end calls in one window. Each hook fans out to a set of
// subscribers; the global stays installed after the last one leaves and then calls nobody.

export type HookName = "__zoCaption" | "__zoSpeech" | "__zoRecap";

const subscribers = new Map<HookName, Set<(payload: never) => void>>();

export function subscribeHook<T>(name: HookName, handler: (payload: T) => void): () => void {
  let set = subscribers.get(name);
  if (!set) subscribers.set(name, (set = new Set()));
  set.add(handler as (payload: never) => void);
  const own = set;
  (window as unknown as Record<string, unknown>)[name] = (payload: T) => {
    for (const fn of [...own]) {
      try {
        (fn as (p: T) => void)(payload);
      } catch (error) {
        console.error(`${name}:`, error);
      }
    }
  };
  return () => {
    own.delete(handler as (payload: never) => void);
  };
}

/** The reader's close request: one function owned by the open book view. */
export function setReaderCloseRequested(fn: (() => void) | null): void {
  const w = window as unknown as Record<string, unknown>;
  if (fn) w.__zoReaderCloseRequested = fn;
  else delete w.__zoReaderCloseRequested;
}
