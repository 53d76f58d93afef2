// The plate shown while files are dragged over the window, and the cover drop of pictures.
// The shell reports the drag (paths and pointer position in physical pixels) as the
// window's own "zb://drag-files" event, handed to `dragFiles`; it imports dropped books
// itself, the page only explains what will happen.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { Icon, showToast } from "../kit";
import { t } from "../i18n/instance";
import { libraryApi } from "../library/api";
import { classifyDrop } from "../library/drop";
import { libraryStatusStore } from "../runtime/libraryStatus";
import { createStore } from "../runtime/store";
import { insideShell } from "../runtime/shell";
import { listenEvent } from "../runtime/events";
import { errorText } from "../runtime/errors";
import { facts } from "./facts";
import { showChange } from "./undo";

const READS = ["epub", "fb2", "fb2.zip", "pdf", "cbz", "mobi", "azw3", "kepub", "txt"];

type Drag = { paths: string[]; x: number; y: number } | null;
const drag = createStore<Drag>(null);
let target: HTMLElement | null = null;

function coverUnder(x: number, y: number): { el: HTMLElement; id: number } | null {
  const el = document.elementFromPoint(x, y) as HTMLElement | null;
  const cover = el?.closest<HTMLElement>(".details-cover, .book[data-book] .cover");
  if (!cover) return null;
  const id = Number(cover.closest<HTMLElement>("[data-book]")?.dataset.book ?? cover.closest<HTMLElement>("[data-details-book]")?.dataset.detailsBook);
  return Number.isFinite(id) ? { el: cover, id } : null;
}

function mark(next: HTMLElement | null): void {
  if (next === target) return;
  target?.classList.remove("is-cover-target");
  target = next;
  target?.classList.add("is-cover-target");
}

/** The shell's drag reports: "enter" and "over" with the paths, then "leave" or "drop". */
export function dragFiles(kind: "enter" | "over" | "leave" | "drop", paths: string[], physicalX: number, physicalY: number): void {
  const status = libraryStatusStore.get();
  if (!insideShell || status?.phase !== "open" || status.readOnly) return;
  const ratio = window.devicePixelRatio || 1;
  const x = physicalX / ratio;
  const y = physicalY / ratio;
  const plan = classifyDrop(paths, facts.get().bookFormats);
  if (kind === "leave") {
    mark(null);
    return drag.set(null);
  }
  if (kind === "drop") {
    const hit = plan.kind === "pictures" ? coverUnder(x, y) : null;
    mark(null);
    drag.set(null);
    if (plan.kind !== "pictures") return;
    if (!hit) return void showToast({ message: t("library:drop.pictureHere") });
    libraryApi.zerezCoverFromFile(hit.id, paths[0]).then(
      (r) => showChange(r, t("undo:change.cover"), `cover:${hit.id}`),
      (e) => showToast({ message: errorText(e), error: true }),
    );
    return;
  }
  mark(plan.kind === "pictures" ? (coverUnder(x, y)?.el ?? null) : null);
  drag.set({ paths, x, y });
}

type DragReport = { kind: "enter" | "over" | "leave" | "drop"; paths: string[]; x: number; y: number };

export function DropOverlay() {
  const { t: tt } = useTranslation("library");
  const now = drag.use();
  const formats = facts.use((f) => f.bookFormats);
  useEffect(() => {
    if (!insideShell) return;
    let off: (() => void) | null = null;
    let gone = false;
    listenEvent<DragReport>("zb://drag-files", (r) => dragFiles(r.kind, Array.isArray(r.paths) ? r.paths : [], r.x, r.y), true).then(
      (unlisten) => (gone ? unlisten() : (off = unlisten)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  if (!now) return null;
  const plan = classifyDrop(now.paths, formats);
  if (plan.kind === "pictures") return null;
  const reads = READS.filter((f) => formats.length === 0 || formats.includes(f)).map((f) => f.toUpperCase());
  return (
    <div className="zb drop-overlay" aria-live="polite">
      <div className="drop-plate">
        <Icon name={plan.kind === "none" ? "no-drop" : "book-add"} size={20} />
        {plan.kind === "none" ? (
          <>
            <h2>{tt("drop.notBooks")}</h2>
            <p>{tt("drop.files", { n: plan.files, exts: plan.extensions.join(", ") })}</p>
            <p>{tt("drop.nothing")}</p>
            <p className="hint">{tt("drop.zip")}</p>
          </>
        ) : (
          <>
            <h2>{plan.folders > 0 ? tt("drop.addThese") : tt("drop.add", { count: plan.books })}</h2>
            {plan.others > 0 ? (
              <p>{plan.folders > 0 ? tt("drop.mixedFolders", { b: plan.books + plan.folders, f: plan.total, o: plan.others }) : tt("drop.mixed", { b: plan.books, f: plan.total, o: plan.others })}</p>
            ) : null}
            <p>{tt("drop.copied")}</p>
            <p className="hint">{tt("drop.folders")}</p>
          </>
        )}
        <p className="drop-reads">
          {tt("drop.reads")} {reads.join(" · ")}
        </p>
      </div>
    </div>
  );
}
