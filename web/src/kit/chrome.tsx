import { useRef } from "react";
import { useTranslation } from "react-i18next";
import type { CaptionButton, CaptionState } from "../runtime/window";
import { windowClose, windowMinimize, windowToggleMaximize } from "../runtime/window";
import { openModalCount } from "./Dialog";
import { useRaiseAboveModal } from "./raise";
import { cx } from "./classes";

const GLYPH: Record<string, string> = {
  minimize: "M0 5.5h10",
  maximize: "M.5 .5h9v9h-9z",
  restore: "M2.5 2.5h7v7h-7zM2.5 .5h7v2M.5 2.5v7",
  close: "M0 0l10 10M10 0L0 10",
};

export function CaptionButtons({ state }: { state: CaptionState }) {
  const { t } = useTranslation("shell");
  const group = useRef<HTMLDivElement>(null);
  const modals = openModalCount.use();
  const wrap = useRaiseAboveModal(group, {
    on: modals > 0,
    raise: modals,
    dress: (_host, raised) => {
      const el = group.current;
      if (!el) return;
      if (raised) {
        el.setAttribute("aria-hidden", "true");
        el.setAttribute("inert", "");
      } else {
        el.removeAttribute("aria-hidden");
        el.removeAttribute("inert");
      }
    },
  });
  const button = (kind: CaptionButton, label: string, glyph: string, run: () => Promise<void>) => (
    <button
      type="button"
      tabIndex={-1}
      aria-label={label}
      className={cx("caption-btn", kind === "close" && "close")}
      data-hover={state.hover === kind ? "" : undefined}
      data-pressed={state.hover === kind && state.pressed === kind ? "" : undefined}
      onClick={() => run().catch((e) => console.error(`window ${kind}:`, e))}
    >
      <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true" focusable="false">
        <path d={glyph} />
      </svg>
    </button>
  );
  return wrap(
    <div ref={group} role="group" aria-label={t("window.group")} className={cx("zb caption-buttons", !state.active && "is-inactive")}>
      {button("minimize", t("window.minimise"), GLYPH.minimize, windowMinimize)}
      {button("maximize", state.maximized ? t("window.restore") : t("window.maximise"), state.maximized ? GLYPH.restore : GLYPH.maximize, windowToggleMaximize)}
      {button("close", t("window.close"), GLYPH.close, windowClose)}
    </div>,
  );
}

/** The strip the shell treats as the window's drag region (custom chrome only). */
export function DragStrip() {
  return <div className="drag-strip" aria-hidden="true" data-drag-region="" data-zb-drag-region="deep" />;
}
