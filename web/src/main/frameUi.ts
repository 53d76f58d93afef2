// Open layers and panes of the main window frame.
import { createStore } from "../runtime/store";

export type FrameUi = {
  /** The sidebar overlay of a narrow window is open. */
  sidebarOpen: boolean;
  guide: boolean;
  shortcuts: boolean;
  filter: boolean;
  /** The narrow search row under the toolbar. */
  searchRow: boolean;
  /** Focus the title field when the details pane opens (the details pane reads it). */
  editTitle: "title" | "authors" | null;
};

export const frameUi = createStore<FrameUi>({ sidebarOpen: false, guide: false, shortcuts: false, filter: false, searchRow: false, editTitle: null });
