import { invokeCommand } from "./command";
import { listenEvent } from "./events";
import { subscribeHook } from "./hooks";
import { shellBridge, windowLabel } from "./shell";

export type CaptionButton = "minimize" | "maximize" | "close";
export type CaptionState = {
  hover: CaptionButton | null;
  pressed: CaptionButton | null;
  maximized: boolean;
  active: boolean;
};

export const READER_CAPTION: CaptionState = { hover: null, pressed: null, maximized: false, active: true };

const isReader = () => windowLabel().startsWith("reader-");

function windowOp(name: string, args: Record<string, unknown> = {}): Promise<void> {
  if (!shellBridge()) return Promise.resolve();
  return invokeCommand<void>(`plugin:window|${name}`, args);
}

export const windowMinimize = () => windowOp("minimize");
export const windowToggleMaximize = () => windowOp("toggle_maximize");
export const windowClose = () => windowOp("close");
export const windowStartDragging = () => windowOp("start_dragging");
export const windowSetTitle = (value: string) => windowOp("set_title", { value });

/** The caption buttons' state; reader windows get it only through their hook. */
export async function windowCaption(): Promise<CaptionState> {
  if (isReader() || !shellBridge()) return { ...READER_CAPTION };
  return invokeCommand<CaptionState>("window_caption");
}

export function onWindowCaption(handler: (state: CaptionState) => void): Promise<() => void> {
  if (isReader()) return Promise.resolve(subscribeHook<CaptionState>("__zoCaption", handler));
  return listenEvent<CaptionState>("window-caption", handler, true);
}

/** Focus changes of this window (true when it became active). */
export function onWindowFocus(handler: (focused: boolean) => void): Promise<() => void> {
  return listenEvent<boolean>("zb://window-focus", (payload) => handler(payload === true), true);
}
