// The scope bar above the list: title and count, new-books marker, filter, sort and view options;
// under it the search scope switch and the filter chips.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, CountBadge, FilterChip, IconButton, Menu, Popover, QuietButton, SearchField, Segmented, Switch, justClosedBy, useErrorToast, type MenuEntry } from "../kit";
import { languageName, numberText, sizeText } from "../i18n/format";
import { currentLanguage } from "../i18n/instance";
import { libraryApi } from "../library/api";
import { chipKey, isFilterPlace, type Chip, type ChipKind } from "../library/place";
import type { SortKey } from "../library/types";
import type { CoverSize, Mode } from "../library/view";
import { prefsStore } from "../runtime/prefs";
import { lib, placeName } from "./common";
import { frameUi } from "./frameUi";
import { changePref } from "./Sidebar";
import { ShelfShowButton } from "./ShelfRow";

const api = libraryApi;

export function ScopeBar() {
  const { t } = useTranslation(["library", "search"]);
  const settled = lib.settled.use();
  const count = lib.pager.state.use((s) => s.count);
  const chips = lib.view.use((v) => v.chips);
  const search = lib.view.use((v) => v.applied);
  const section = lib.view.use((v) => v.searchSection);
  const place = lib.view.use((v) => v.place);
  const lang = currentLanguage();
  const trash = settled.place.kind === "trash";
  const q = settled.applied.trim();
  const title = q ? (count > 0 ? t("scope.results", { count, q }) : t("scope.query", { q })) : placeName(settled.place, settled.space, settled.mode, "issues");
  const trashSize = useTrashSize(trash, count);
  const countText = q
    ? null
    : trash
      ? t("scope.trashCount", { count, size: trashSize === null ? "" : sizeText(trashSize, lang) })
      : settled.space === "comic"
        ? t("scope.comicsCount", { count })
        : t("scope.count", { count });
  const filterButton = useRef<HTMLButtonElement>(null);
  return (
    <div className="scope-stack">
      <div className="scope-bar">
        <h2 className="scope-title" dir="auto">
          {title}
        </h2>
        {countText ? <span className="scope-count">{trash && trashSize === null ? t("scope.count", { count }) : countText}</span> : null}
        <span className="toolbar-spacer" />
        <NewBooksMarker />
        <ShelfShowButton />
        {!trash ? <FilterButton buttonRef={filterButton} /> : null}
        {!trash ? <SortButton /> : null}
        <ViewOptions />
      </div>
      {(search.trim() && isFilterPlace(place)) || chips.length ? (
        <div className="scope-row">
          {search.trim() && isFilterPlace(place) ? (
            <Segmented
              label={t("scope.searchIn")}
              value={section ? "section" : "whole"}
              onChange={(v) => lib.setSearchSection(v === "section")}
              segments={[
                { value: "whole", label: t("scope.whole") },
                { value: "section", label: t("scope.section") },
              ]}
            />
          ) : null}
          {chips.map((c) => (
            <FilterChip
              key={chipKey(c)}
              name={t(`search:group.${c.kind}`)}
              value={c.label}
              removeLabel={t("filter.remove", { name: t(`search:group.${c.kind}`), value: c.label })}
              onRemove={() => {
                lib.toggleChip(c);
                if (lib.view.get().chips.length === 0) filterButton.current?.focus();
              }}
            />
          ))}
          {chips.length ? (
            <QuietButton
              onClick={() => {
                lib.clearChips();
                filterButton.current?.focus();
              }}
            >
              {t("filter.clear")}
            </QuietButton>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function useTrashSize(trash: boolean, count: number): number | null {
  const space = lib.settled.use((s) => s.space);
  const [bytes, setBytes] = useState<number | null>(null);
  useEffect(() => {
    if (!trash) return;
    let alive = true;
    api.zerezTrashSize(space).then(
      (r) => alive && setBytes(r.bytes),
      () => alive && setBytes(null),
    );
    return () => {
      alive = false;
    };
  }, [trash, count, space]);
  return trash ? bytes : null;
}

function NewBooksMarker() {
  const { t } = useTranslation("library");
  const n = lib.newBooks.use((b) => b.count);
  if (n <= 0) return null;
  return (
    <button type="button" className="new-marker" onClick={() => lib.showNewBooks()}>
      <span className="new-dot" aria-hidden="true" />
      {t("new.count", { count: n })} · <span className="new-show">{t("new.show")}</span>
    </button>
  );
}

// ---- sort

const SORTS: SortKey[] = ["custom", "title", "author", "series", "added", "last_read", "rating"];

export function SortButton() {
  const { t } = useTranslation("library");
  const sort = lib.view.use((v) => v.sort);
  const reverse = lib.view.use((v) => v.reverse);
  const ratings = prefsStore.use((p) => p.showRatings);
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLButtonElement>(null);
  const order = t(`sort.${sort}`);
  const entries: MenuEntry[] = [
    ...SORTS.filter((s) => s !== "rating" || ratings).map((s) => ({ id: s, label: t(`sort.${s}`), radio: true, checked: s === sort, onSelect: () => lib.setSort(s) })),
    "separator",
    { id: "reverse", label: t("sort.reverse"), checked: reverse, onSelect: () => lib.setSort(sort, !reverse) },
  ];
  return (
    <>
      <Button
        ref={ref}
        icon="sort"
        className="scope-tool"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (justClosedBy(ref.current)) return;
          setOpen((o) => !o);
        }}
      >
        {t("sort.button", { order: reverse ? t("sort.reversed", { order }) : order })}
      </Button>
      <Menu open={open} anchor={ref.current} trigger={ref.current} align="end" label={t("sort.menu")} entries={entries} onClose={() => setOpen(false)} />
    </>
  );
}

// ---- view options

export function ViewOptions() {
  const { t } = useTranslation("library");
  const mode = lib.view.use((v) => v.mode);
  const size = lib.view.use((v) => v.size);
  const filenames = lib.view.use((v) => v.treeShowFilenames);
  const place = lib.settled.use((s) => s.place);
  const scale = prefsStore.use((p) => p.uiScale);
  const errorToast = useErrorToast();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLButtonElement>(null);
  const trash = place.kind === "trash";
  return (
    <>
      <IconButton
        ref={ref}
        icon="view-opts"
        label={t("scope.viewOptions")}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => {
          if (justClosedBy(ref.current)) return;
          setOpen((o) => !o);
        }}
      />
      <Popover open={open} anchor={ref.current} trigger={ref.current} align="end" width={320} label={t("scope.viewOptions")} onClose={() => setOpen(false)} className="view-options">
        {!trash ? (
          <section>
            <h3>{t("scope.view")}</h3>
            <Segmented<Mode>
              label={t("scope.view")}
              value={mode}
              onChange={(m) => lib.setMode(m)}
              segments={(["grid", "shelf", "list", "tree"] as Mode[]).map((m) => ({ value: m, label: t(`mode.${m}`), icon: m }))}
            />
          </section>
        ) : null}
        {!trash && (mode === "grid" || mode === "shelf") ? (
          <section>
            <h3>
              {t("scope.coverSize")} <span className="hint">{t("scope.scrollHint")}</span>
            </h3>
            <Segmented<CoverSize>
              label={t("scope.coverSize")}
              value={size}
              onChange={(s) => lib.setSize(s)}
              segments={(["s", "m", "l", "xl"] as CoverSize[]).map((s) => ({ value: s, label: t(`modeShort.${s}`) }))}
            />
          </section>
        ) : null}
        <section>
          <h3>{t("scope.scale")}</h3>
          <Segmented
            label={t("scope.scale")}
            value={scale}
            onChange={(v) => changePref({ uiScale: v }, () => api.prefsSetUiScale(v), errorToast)}
            segments={[
              { value: "compact" as const, label: t("scope.scaleCompact") },
              { value: "normal" as const, label: t("scope.scaleNormal") },
              { value: "large" as const, label: t("scope.scaleLarge") },
            ]}
          />
        </section>
        {!trash && mode === "tree" ? (
          <section>
            <Switch checked={filenames} onChange={(on) => lib.setTreeFilenames(on)} label={t("scope.fileNames")} describedBy="vo-filenames" />
            <p id="vo-filenames" className="hint">
              {t("scope.fileNamesNote")}
            </p>
          </section>
        ) : null}
      </Popover>
    </>
  );
}

// ---- filter popover

type Group = { kind: ChipKind; values: { chip: Chip; label: string; count?: number }[] };
const MAX_VALUES = 200;
const FIND_FROM = 8;
const fold = (s: string) => s.toLocaleLowerCase().replace(/ё/g, "е");

function useGroups(): Group[] {
  const { t } = useTranslation("search");
  const facets = lib.facets.facets.use();
  const ratings = prefsStore.use((p) => p.showRatings);
  const space = lib.view.use((v) => v.space);
  return useMemo(() => {
    const f = facets && facets.space === space ? facets.facets : null;
    const named = (kind: ChipKind, list: { id: number; name: string; count: number }[] | undefined) => ({
      kind,
      values: (list ?? []).map((n) => ({ chip: { kind, value: n.id, label: n.name }, label: n.name, count: n.count })),
    });
    const totals = f?.totals;
    const groups: Group[] = [
      named("author", f?.authors),
      named("series", f?.series),
      named("tag", f?.tags),
      named("collection", f?.collections),
      {
        kind: "language",
        values: (f?.languages ?? []).map((l) => {
          const label = l.value ? languageName(l.value) : t("notStated");
          return { chip: { kind: "language" as const, value: l.value, label }, label, count: l.count };
        }),
      },
      { kind: "format", values: (f?.formats ?? []).map((v) => ({ chip: { kind: "format" as const, value: v.value, label: v.value.toUpperCase() }, label: v.value.toUpperCase(), count: v.count })) },
      {
        kind: "status",
        values: (
          [
            ["unread", totals?.unread],
            ["reading", totals?.reading],
            ["finished", totals?.finished],
            ["set_aside", totals?.setAside],
          ] as const
        ).map(([v, n]) => ({ chip: { kind: "status" as const, value: v, label: t(`status.${v}`) }, label: t(`status.${v}`), count: n })),
      },
      {
        kind: "missing",
        values: (["cover", "description", "series", "isbn", "author", "language"] as const).map((v) => ({
          chip: { kind: "missing" as const, value: v, label: t(`missing.${v}`) },
          label: t(`missing.${v}`),
          count: f?.missing?.[v],
        })),
      },
      { kind: "favourite", values: [{ chip: { kind: "favourite", value: null, label: t("favouritesOnly") }, label: t("favouritesOnly"), count: totals?.favourites }] },
      ...(ratings
        ? [
            {
              kind: "rating" as const,
              values: ([5, 4, 3, 2, 1] as const).map((stars) => ({ chip: { kind: "rating" as const, value: stars * 2, label: t(`rating.${stars}`) }, label: t(`rating.${stars}`) })),
            },
          ]
        : []),
      { kind: "duplicates", values: [{ chip: { kind: "duplicates", value: null, label: t("duplicatesOnly") }, label: t("duplicatesOnly"), count: f?.duplicates }] },
    ];
    return groups;
  }, [facets, ratings, space, t]);
}

export function FilterButton({ buttonRef }: { buttonRef: React.RefObject<HTMLButtonElement | null> }) {
  const { t } = useTranslation("library");
  const chips = lib.view.use((v) => v.chips);
  const open = frameUi.use((u) => u.filter);
  return (
    <>
      <Button
        ref={buttonRef}
        icon="filter"
        className="scope-tool filter-button"
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-label={chips.length ? t("filter.buttonActive", { count: chips.length }) : t("filter.button")}
        onClick={() => {
          if (justClosedBy(buttonRef.current)) return;
          frameUi.patch({ filter: !open });
        }}
      >
        {t("filter.button")}
        {chips.length ? <CountBadge n={chips.length} className="corner" /> : null}
      </Button>
      <FilterPopover open={open} anchor={buttonRef.current} onClose={() => frameUi.patch({ filter: false })} />
    </>
  );
}

function FilterPopover({ open, anchor, onClose }: { open: boolean; anchor: HTMLElement | null; onClose: () => void }) {
  const { t } = useTranslation(["library", "search"]);
  const groups = useGroups();
  const chips = lib.view.use((v) => v.chips);
  const [tab, setTab] = useState<ChipKind>("author");
  const [find, setFind] = useState("");
  const lang = currentLanguage();
  const group = groups.find((g) => g.kind === tab) ?? groups[0];
  useEffect(() => setFind(""), [tab]);
  const on = new Set(chips.map(chipKey));
  const finding = group.values.length > FIND_FROM && find.trim() !== "";
  const matching = finding ? group.values.filter((v) => fold(v.label).includes(fold(find.trim()))) : group.values;
  const shown = matching.slice(0, MAX_VALUES);
  const perGroup = (kind: ChipKind) => chips.filter((c) => c.kind === kind).length;
  const onTabs = (e: React.KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const i = groups.findIndex((g) => g.kind === tab);
    const next = groups[(i + (e.key === "ArrowDown" ? 1 : -1) + groups.length) % groups.length];
    setTab(next.kind);
    requestAnimationFrame(() => document.querySelector<HTMLElement>(`.filter-tabs [data-kind="${next.kind}"]`)?.focus());
  };
  return (
    <Popover open={open} anchor={anchor} trigger={anchor} align="end" width={540} label={t("filter.button")} onClose={onClose} className="filter-popover">
      <div className="filter-body">
        <div className="filter-tabs" role="tablist" aria-orientation="vertical" onKeyDown={onTabs}>
          {groups.map((g) => (
            <button
              key={g.kind}
              type="button"
              role="tab"
              data-kind={g.kind}
              aria-selected={g.kind === tab}
              tabIndex={g.kind === tab ? 0 : -1}
              data-autofocus={g.kind === tab ? "" : undefined}
              className="filter-tab"
              onClick={() => setTab(g.kind)}
            >
              <span>{t(`search:group.${g.kind}`)}</span>
              {perGroup(g.kind) ? <CountBadge n={perGroup(g.kind)} /> : null}
            </button>
          ))}
        </div>
        <div className="filter-values" role="tabpanel">
          {group.values.length > FIND_FROM ? (
            <SearchField value={find} onChange={setFind} clearLabel={t("ui:clear")} placeholder={t("filter.find")} aria-label={t("filter.find")} />
          ) : null}
          <div className="filter-list">
            {shown.length === 0 ? <p className="hint">{t("filter.none")}</p> : null}
            {shown.map((v) => (
              <Checkbox
                key={chipKey(v.chip)}
                checked={on.has(chipKey(v.chip))}
                onChange={() => lib.toggleChip(v.chip)}
                label={
                  <span className="filter-value">
                    <span dir="auto">{v.label}</span>
                    {v.count !== undefined ? <span className="filter-count">{numberText(v.count, lang)}</span> : null}
                  </span>
                }
              />
            ))}
          </div>
          {matching.length > MAX_VALUES ? (
            <p className="hint">{t(finding ? "filter.showingFound" : "filter.showing", { shown: numberText(shown.length, lang), total: numberText(matching.length, lang) })}</p>
          ) : null}
        </div>
      </div>
      <div className="filter-foot">
        <QuietButton onClick={() => lib.clearChips()} disabled={chips.length === 0}>
          {t("filter.clear")}
        </QuietButton>
        <Button onClick={onClose}>{t("filter.done")}</Button>
      </div>
    </Popover>
  );
}
