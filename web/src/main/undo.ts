// Undo and redo toasts: every undoable change shows its message with an "Undo" action.
import { t } from "../i18n/instance";
import { libraryApi } from "../library/api";
import type { ChangeResult, RedoOutcome, UndoOutcome } from "../library/types";
import { errorText } from "../runtime/errors";
import { showToast, forgetFailedCovers } from "../kit";
import { lib } from "./common";

type Kept = { key: string; dismiss: () => void };
let undoToasts: Kept[] = [];
let redoToasts: Kept[] = [];

const ONE_OTHER = new Set(["trash", "restore", "reading_sync", "book_info", "clippings_import", "list_import"]);
const stepText = (ns: "undone" | "redone", action: string, count: number) =>
  t(`undo:${ns}.${action}`, ONE_OTHER.has(action) ? { count } : {});

function dropAll(list: Kept[]): Kept[] {
  for (const k of list) k.dismiss();
  return [];
}

/** Shows a change's toast; with an undo id it offers "Undo" and replaces older toasts of the same thing. */
export function showChange(result: ChangeResult | null | undefined, message: string, key: string, replaceRedo = true): void {
  const id = result?.command ?? null;
  if (!id) {
    showToast({ message });
    return;
  }
  if (replaceRedo) redoToasts = dropAll(redoToasts);
  undoToasts = undoToasts.filter((k) => (k.key === key ? (k.dismiss(), false) : true));
  const kept: Kept = { key, dismiss: () => {} };
  kept.dismiss = showToast({
    message,
    action: { label: t("ui:undo"), run: () => void undo(id) },
    onGone: () => (undoToasts = undoToasts.filter((k) => k !== kept)),
  });
  undoToasts.push(kept);
}

function afterStep(): void {
  forgetFailedCovers();
  lib.refreshFacets(0);
}

/** Undoes a step (the latest with no id, as the keyboard does). */
export async function undo(id: string | null): Promise<void> {
  let out: UndoOutcome;
  try {
    out = await libraryApi.zerezUndo(id);
  } catch (e) {
    showToast({ message: errorText(e), error: true });
    return;
  }
  if (id === null && out.outcome !== "nothing") undoToasts = dropAll(undoToasts);
  switch (out.outcome) {
    case "undone": {
      afterStep();
      const message = stepText("undone", out.action, out.count);
      const redoId = out.redo;
      if (!redoId) return void showToast({ message });
      const kept: Kept = { key: out.action, dismiss: () => {} };
      kept.dismiss = showToast({
        message,
        action: { label: t("undo:redo"), run: () => void redo(redoId) },
        onGone: () => (redoToasts = redoToasts.filter((k) => k !== kept)),
      });
      redoToasts.push(kept);
      return;
    }
    case "conflict":
      return void showToast({ message: t("undo:conflict", { title: out.title ?? "" }), error: true });
    case "gone":
      return void showToast({ message: t("undo:gone", { title: out.title ?? "" }), error: true });
    default:
      showToast({ message: t("undo:nothingUndo") });
  }
}

export async function redo(id: string | null): Promise<void> {
  let out: RedoOutcome;
  try {
    out = await libraryApi.zerezRedo(id);
  } catch (e) {
    showToast({ message: errorText(e), error: true });
    return;
  }
  switch (out.outcome) {
    case "redone":
      afterStep();
      showChange({ command: out.undo, count: out.count }, stepText("redone", out.action, out.count), `redo:${out.action}`, false);
      return;
    case "conflict":
      return void showToast({ message: t("undo:redoConflict", { title: out.title ?? "" }), error: true });
    case "gone":
      return void showToast({ message: t("undo:redoGone", { title: out.title ?? "" }), error: true });
    default:
      showToast({ message: t("undo:nothingRedo") });
  }
}
