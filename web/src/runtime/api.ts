import { insideShell } from "./shell";

type Operations = Record<string, (...args: never[]) => unknown>;

/**
 * A demo twin with exactly the live object's operation names: the first call of any
 * operation loads the area's demo module, later calls go straight to it.
 */
export function demoProxy<T extends Operations>(live: T, load: () => Promise<T>): T {
  let loaded: T | null = null;
  let loading: Promise<T> | null = null;
  const demo = {} as Record<string, unknown>;
  for (const name of Object.keys(live)) {
    demo[name] = (...args: unknown[]) => {
      if (loaded) return (loaded[name] as (...a: unknown[]) => unknown)(...args);
      loading ??= load().then((module) => (loaded = module));
      return loading.then((module) => (module[name] as (...a: unknown[]) => unknown)(...args));
    };
  }
  return demo as T;
}

/** The live API inside the program, the demo API in an ordinary browser. */
export function defineApi<T extends Operations>(live: T, load: () => Promise<T>, inside = insideShell): T {
  return inside ? live : demoProxy(live, load);
}
