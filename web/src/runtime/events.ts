import { invokeCommand } from "./command";
import { shellBridge } from "./shell";

type Listener = { handler: (payload: never) => void; own: boolean };

const listeners = new Map<string, Set<Listener>>();

/** Delivers one event from the back end (or the demo data) to this page's subscribers. */
export function deliverEvent(event: string, payload: unknown, target: string | null, label: string): void {
  const set = listeners.get(event);
  if (!set) return;
  for (const listener of [...set]) {
    if (listener.own && target !== label) continue;
    try {
      (listener.handler as (p: unknown) => void)(payload);
    } catch (error) {
      console.error(`event ${event}:`, error);
    }
  }
}

function installDispatch(): void {
  const bridge = shellBridge();
  if (bridge && !bridge.dispatch) {
    bridge.dispatch = (event, payload, target) => deliverEvent(event, payload, target ?? null, bridge.label);
  }
}
installDispatch();

/**
 * Subscribes to a named back-end event. With `thisWindowOnly` only events addressed to
 * this window's label reach the handler. Resolves to the unsubscribe function.
 */
export async function listenEvent<T = unknown>(
  name: string,
  handler: (payload: T) => void,
  thisWindowOnly = false,
): Promise<() => void> {
  const listener: Listener = { handler: handler as (payload: never) => void, own: thisWindowOnly };
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(listener);
  const bridge = shellBridge();
  let eventId: number | null = null;
  if (bridge) {
    installDispatch();
    try {
      eventId = await invokeCommand<number>("plugin:event|listen", { event: name });
    } catch (error) {
      set.delete(listener);
      throw error;
    }
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    listeners.get(name)?.delete(listener);
    if (eventId !== null) invokeCommand("plugin:event|unlisten", { event: name, eventId }).catch(() => {});
  };
}

/** Sends an event through the shell to every listening window (or one window by label). */
export function emitEvent(event: string, payload: unknown, target?: string): Promise<unknown> {
  if (!shellBridge()) {
    deliverEvent(event, payload, target ?? null, "main");
    return Promise.resolve(null);
  }
  return target === undefined
    ? invokeCommand("plugin:event|emit", { event, payload })
    : invokeCommand("plugin:event|emit_to", { target, event, payload });
}
