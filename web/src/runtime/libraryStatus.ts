import type { CommandError } from "./command";
import { toCommandError } from "./command";
import { createStore } from "./store";

export type LibraryStatus = {
  phase: "opening" | "open" | "locked" | "missing" | "needs_setup" | "failed";
  path?: string;
  isDefault?: boolean;
  canCreate?: boolean;
  isCalibre?: boolean;
  hasFallbackNames?: boolean;
  readOnly?: "requested" | "newer_version" | "damaged";
  lockHolder?: { computer: string; sameComputer: boolean };
  error?: { code: string; message: string; detail?: string };
  uid?: string;
  keepInOrder?: boolean;
  bookCount?: number;
  schemaVersion?: number;
  pendingRenames?: number;
};

export const libraryStatusStore = createStore<LibraryStatus | null>(null);
export const libraryStatusError = createStore<CommandError | null>(null);

export async function refreshLibraryStatus(read: () => Promise<LibraryStatus>): Promise<void> {
  libraryStatusError.set(null);
  try {
    libraryStatusStore.set(await read());
  } catch (error) {
    libraryStatusError.set(toCommandError(error));
  }
}

let lastGeneration: number | null = null;

/** True when the generation differs from the last one seen; remembers it. */
export function newGeneration(generation: number): boolean {
  if (generation === lastGeneration) return false;
  lastGeneration = generation;
  return true;
}
