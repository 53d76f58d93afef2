// The main window's library area: every command and event the library views use.
import { defineApi } from "../runtime/api";
import { invokeCommand } from "../runtime/command";
import { listenEvent } from "../runtime/events";
import type { LibraryStatus } from "../runtime/libraryStatus";
import type { Prefs } from "../runtime/prefs";
import type {
  BookQuery,
  BookSelection,
  BookWindow,
  ChangeResult,
  Facets,
  RedoOutcome,
  Space,
  Totals,
  UndoOutcome,
  ZerezChanged,
} from "./types";

export type LibraryNames = { unknownAuthor: string; untitled: string };
export type AdoptProgress = {
  phase: "idle" | "running" | "failed" | "done" | "cancelled" | string;
  step?: "scan" | "index" | "open";
  filesDone?: number;
  filesTotal?: number;
  path?: string;
  keepInOrder?: boolean;
  error?: { code: string; message: string; detail?: string };
};
export type Backup = { name: string; createdAt: string; bookCount?: number; sizeBytes?: number };
export type CalibreFound = { path: string; name: string; zerez?: number };
export type ImportStatus = { state: "idle" | "running" | "paused" | "interrupted" | "finished" | "cancelled"; total?: number; done?: number; [more: string]: unknown };
export type OpdsInterface = { name: string; ip: string; isWifi?: boolean; isVirtual?: boolean };
export type OpdsStatus = { state: "running" | "off" | "error" | "no_library" | string; port?: number; boundPort?: number; authEnabled?: boolean; interfaces?: OpdsInterface[] };
export type ConvertResult = { queued: number; protected: number; skipped: number; already: number; title?: string };
export type BookEdit = { favourite?: boolean; status?: string };

const cmd = <T,>(name: string, args?: Record<string, unknown>) => invokeCommand<T>(name, args);

const live = {
  // library gate, switcher and welcome
  libraryStatus: () => cmd<LibraryStatus>("library_status"),
  libraryOpen: (path: string, mode: "normal" | "read_only", setup: "create" | "none", names: LibraryNames | null, keepInOrder: boolean | null = null) =>
    cmd<LibraryStatus>("library_open", { path, mode, setup, names, keepInOrder }),
  libraryOpenDefault: (names: LibraryNames) => cmd<LibraryStatus>("library_open_default", { names }),
  libraryChooseFolder: (names: LibraryNames) => cmd<LibraryStatus | null>("library_choose_folder", { names }),
  librarySetFallbackNames: (names: LibraryNames) => cmd<LibraryStatus>("library_set_fallback_names", { names }),
  libraryAdoptStart: (path: string, keepInOrder: boolean, names: LibraryNames) => cmd<AdoptProgress>("library_adopt_start", { path, keepInOrder, names }),
  libraryAdoptStatus: () => cmd<AdoptProgress>("library_adopt_status"),
  libraryAdoptCancel: () => cmd<unknown>("library_adopt_cancel"),
  libraryBackups: () => cmd<Backup[]>("library_backups"),
  libraryBackupRestore: (name: string) => cmd<LibraryStatus>("library_backup_restore", { name }),
  libraryLockHolder: () => cmd<{ computer: string } | null>("library_lock_holder"),
  libraryKnown: () => cmd<string[]>("library_known"),
  libraryImportDialog: (folder: boolean) => cmd<ImportStatus | null>("library_import_dialog", { folder }),
  libraryImportStatus: () => cmd<ImportStatus>("library_import_status"),
  calibreFind: (count: boolean) => cmd<CalibreFound[]>("calibre_find", { count }),
  calibrePick: () => cmd<string | null>("calibre_pick"),
  appQuit: () => cmd<unknown>("app_quit"),
  onLibraryStatus: (handler: (s: LibraryStatus) => void) => listenEvent<LibraryStatus>("library-status", handler),
  onLibraryAdopt: (handler: (p: AdoptProgress) => void) => listenEvent<AdoptProgress>("library-adopt", handler),
  onImportProgress: (handler: (s: ImportStatus) => void) => listenEvent<ImportStatus>("library-import", handler),

  // the book list
  zerezWindow: (query: BookQuery, offset: number, limit: number) => cmd<BookWindow>("zerez_window", { query, offset, limit }),
  zerezIds: (query: BookQuery, offset: number, limit: number) => cmd<number[]>("zerez_ids", { query, offset, limit }),
  zerezFacets: (kind: Space | null) => cmd<Facets>("zerez_facets", { kind }),
  zerezTotals: (kind: Space | null) => cmd<Totals>("zerez_totals", { kind }),
  zerezSetSortLanguage: (language: string) => cmd<unknown>("zerez_set_sort_language", { language }),
  zerezRead: (id: number, file: number | null = null) => cmd<unknown>("zerez_read", { id, file }),
  zerezReveal: (id: number, file: number | null = null) => cmd<unknown>("zerez_reveal", { id, file }),
  zerezReorder: (ids: number[], beforeId: number | null, afterId: number | null) => cmd<unknown>("zerez_reorder", { ids, beforeId, afterId }),
  zerezTrash: (selection: BookSelection) => cmd<ChangeResult>("zerez_trash", { selection }),
  zerezRestore: (selection: BookSelection) => cmd<ChangeResult>("zerez_restore", { selection }),
  zerezTrashSize: (kind: Space) => cmd<{ zerez: number; bytes: number }>("zerez_trash_size", { kind }),
  zerezEmptyTrash: (kind: Space) => cmd<{ zerez: number; kept: number }>("zerez_empty_trash", { kind }),
  zerezEdit: (selection: BookSelection, edit: BookEdit) => cmd<ChangeResult>("zerez_edit", { selection, edit }),
  zerezConvert: (selection: BookSelection, target: "epub" | "kepub" | "azw3") => cmd<ConvertResult>("zerez_convert", { selection, target }),
  zerezUndo: (command: string | null) => cmd<UndoOutcome>("zerez_undo", { command }),
  zerezRedo: (command: string | null) => cmd<RedoOutcome>("zerez_redo", { command }),
  zerezCoverFromFile: (id: number, path: string) => cmd<ChangeResult>("zerez_cover_from_file", { id, path }),
  onZerezChanged: (handler: (e: ZerezChanged) => void) => listenEvent<ZerezChanged>("zerez-changed", handler),
  onLibraryInvalidated: (handler: (e: { generation: number }) => void) => listenEvent<{ generation: number }>("library-invalidated", handler),

  // the frame
  prefsSetTheme: (theme: Prefs["theme"]) => cmd<Prefs>("prefs_set_theme", { theme }),
  prefsSetUiScale: (uiScale: Prefs["uiScale"]) => cmd<Prefs>("prefs_set_ui_scale", { uiScale }),
  prefsSetLanguage: (language: Prefs["language"]) => cmd<unknown>("prefs_set_language", { language }),
  prefsSetPlayfulStatsName: (on: boolean) => cmd<unknown>("prefs_set_playful_stats_name", { on }),
  settingsWindowOpen: (title: string, section: string | null) => cmd<unknown>("settings_window_open", { title, section }),
  opdsStatus: () => cmd<OpdsStatus>("opds_status"),
  opdsTurnOff: () => cmd<OpdsStatus>("opds_turn_off"),
  onOpdsStatus: (handler: (s: OpdsStatus) => void) => listenEvent<OpdsStatus>("opds-status-changed", handler),
};

export type LibraryApi = typeof live;

export const libraryApi: LibraryApi = defineApi(live, () => import("../demo/library").then((m) => m.demoLibrary));
