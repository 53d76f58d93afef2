// The keyboard shortcuts sheet (Mod+/), with a field that filters the rows.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog, KeyCaps, SearchField, capText } from "../kit";

type Row = { label: string; keys: string[]; words?: Record<string, string> };

export function ShortcutsSheet({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation(["library", "ui"]);
  const [q, setQ] = useState("");
  const s = (k: string) => t(`shortcuts.${k}`);
  const letter = { Letter: s("anyLetter") };
  const arrows = { Arrows: s("arrows") };
  const groups: { title: string; rows: Row[] }[] = [
    {
      title: s("groupSearch"),
      rows: [
        { label: s("focusSearch"), keys: ["Mod+F"] },
        { label: s("searchAnywhere"), keys: ["Letter"], words: letter },
        { label: s("cycle"), keys: ["F6", "Shift+F6"] },
        { label: s("move"), keys: ["Arrows"], words: arrows },
      ],
    },
    {
      title: s("groupSelect"),
      rows: [
        { label: s("extend"), keys: ["Shift+Arrows"], words: arrows },
        { label: s("range"), keys: ["Shift+Click"] },
        { label: s("toggleOne"), keys: ["Mod+Click"] },
        { label: s("selectAll"), keys: ["Mod+A"] },
        { label: s("selectFocused"), keys: ["Ctrl+Space"] },
      ],
    },
    {
      title: s("groupWindow"),
      rows: [
        { label: s("filter"), keys: ["Mod+Shift+F"] },
        { label: s("sidebar"), keys: ["Mod+\\"] },
        { label: s("activity"), keys: ["Mod+Shift+A"] },
        { label: s("rename"), keys: ["F2"] },
      ],
    },
    {
      title: s("groupZerez"),
      rows: [
        { label: s("openDetails"), keys: ["Enter"] },
        { label: s("read"), keys: ["Mod+Enter"] },
        { label: s("details"), keys: ["Space", "Mod+I"] },
        { label: s("send"), keys: ["Mod+Shift+S"] },
        { label: s("addTo"), keys: ["Mod+Shift+T"] },
        { label: s("add"), keys: ["Mod+O"] },
        { label: s("trash"), keys: ["Delete"] },
        { label: s("edit"), keys: ["Mod+E"] },
        { label: s("save"), keys: ["Mod+S"] },
        { label: s("saveNext"), keys: ["Mod+↓", "Mod+↑"] },
      ],
    },
    {
      title: s("groupEverywhere"),
      rows: [
        { label: s("undo"), keys: ["Mod+Z"] },
        { label: s("redo"), keys: ["Mod+Shift+Z"] },
        { label: s("settings"), keys: ["Mod+,"] },
        { label: s("sheet"), keys: ["Mod+/"] },
        { label: s("closeLayer"), keys: ["Esc"] },
        { label: s("closeWindow"), keys: ["Mod+W"] },
      ],
    },
  ];
  const needle = q.trim().toLocaleLowerCase();
  const keyText = (r: Row) => r.keys.map((k) => k.split("+").map((p) => r.words?.[p] ?? capText(p)).join(" ")).join(" ");
  const matches = (r: Row) => !needle || r.label.toLocaleLowerCase().includes(needle) || keyText(r).toLocaleLowerCase().includes(needle);
  const shown = groups.map((g) => ({ ...g, rows: g.rows.filter(matches) })).filter((g) => g.rows.length);
  return (
    <Dialog open={open} title={s("title")} description={s("sub")} size="l" onClose={onClose} closeLabel={t("ui:close")} className="shortcuts-sheet">
      <SearchField value={q} onChange={setQ} clearLabel={t("ui:clear")} placeholder={s("find")} aria-label={s("find")} />
      {shown.length === 0 ? <p className="hint">{t("shortcuts.none", { q: q.trim() })}</p> : null}
      <div className="shortcut-groups">
        {shown.map((g) => (
          <section key={g.title}>
            <h3>{g.title}</h3>
            <dl>
              {g.rows.map((r) => (
                <div key={r.label} className="shortcut-row">
                  <dt>{r.label}</dt>
                  <dd>
                    {r.keys.map((k, i) => (
                      <span key={k}>
                        {i > 0 ? " / " : null}
                        <KeyCaps combo={k} words={r.words} spoken />
                      </span>
                    ))}
                  </dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
      </div>
    </Dialog>
  );
}
