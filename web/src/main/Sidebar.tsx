// The sidebar: the library switcher, the places with their counts, and the foot.
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { BrandImage, Icon, Menu, justClosedBy, offsetWithin, showToast, useErrorToast, type MenuEntry } from "../kit";
import { numberText } from "../i18n/format";
import { currentLanguage } from "../i18n/instance";
import { libraryApi } from "../library/api";
import { knownLibraries, folderName } from "../library/gate";
import { placeKey, type Place } from "../library/place";
import { effectiveTheme, themeOverride, environment } from "../runtime/environment";
import { applyPrefs, normalisePrefs, prefsStore, type Prefs } from "../runtime/prefs";
import { libraryStatusStore } from "../runtime/libraryStatus";
import { onWindowFocus } from "../runtime/window";
import { cx } from "../kit";
import { lib } from "./common";
import { fallbackNames } from "./names";
import { openAnswer } from "./Gate";
import { frameUi } from "./frameUi";

const api = libraryApi;

type Item = { key: string; place: Place; label: string; icon: string; count?: number; drop?: "favourites" | "trash" };

let prefsCall = 0;
/** Changes one preference at once, sends it, and puts the old record back if the newest call fails. */
export function changePref(patch: Partial<Prefs>, send: () => Promise<unknown>, onError: (e: unknown) => void): void {
  const before = prefsStore.get();
  const mine = ++prefsCall;
  applyPrefs({ ...before, ...patch });
  send().then(
    (answer) => {
      if (mine === prefsCall && answer && typeof answer === "object" && "theme" in answer) applyPrefs(normalisePrefs(answer));
    },
    (e) => {
      if (mine !== prefsCall) return;
      applyPrefs(before);
      onError(e);
    },
  );
}

export function Sidebar({ overlay, onChosen }: { overlay: boolean; onChosen: () => void }) {
  const { t } = useTranslation(["sidebar", "library"]);
  const view = lib.view.use((v) => ({ place: v.place, space: v.space }), (a, b) => a.place === b.place && a.space === b.space);
  const facets = lib.facets.facets.use();
  const prefs = prefsStore.use();
  const lang = currentLanguage();
  const errorToast = useErrorToast();
  const comics = view.space === "comic";
  const f = facets && facets.space === view.space ? facets.facets : null;
  const totals = f?.totals;
  const current = placeKey(view.place);
  const [statsMenu, setStatsMenu] = useState<{ x: number; y: number } | null>(null);

  const items: Item[] = [
    { key: "all", place: { kind: "all" }, label: comics ? t("allComics") : t("allZerez"), icon: comics ? "comic" : "book", count: totals?.all },
    { key: "favourites", place: { kind: "favourites" }, label: t("favourites"), icon: "ribbon", count: totals?.favourites, drop: "favourites" },
    { key: "stats", place: { kind: "stats" }, label: prefs.playfulStatsName ? t("statsPlayful") : t("stats"), icon: "stats" },
    { key: "names:authors", place: { kind: "names", of: "authors" }, label: comics ? t("creators") : t("authors"), icon: "authors", count: f?.authors.length },
    ...(comics ? [] : [{ key: "names:series", place: { kind: "names", of: "series" } as Place, label: t("series"), icon: "series", count: f?.series.length }]),
    { key: "names:tags", place: { kind: "names", of: "tags" }, label: t("tags"), icon: "tag", count: f?.tags.length },
    ...((f?.duplicates ?? 0) > 0 || current === "duplicates" ? [{ key: "duplicates", place: { kind: "duplicates" } as Place, label: t("duplicates"), icon: "dups", count: f?.duplicates }] : []),
    { key: "trash", place: { kind: "trash" }, label: t("trash"), icon: "trash", count: totals?.trash, drop: "trash" },
  ];

  const body = useRef<HTMLDivElement>(null);
  const [pill, setPill] = useState<{ y: number; h: number } | null>(null);
  useLayoutEffect(() => {
    const el = body.current?.querySelector<HTMLElement>('[aria-current="page"]');
    setPill(el && body.current ? (({ y, h }) => ({ y, h }))(offsetWithin(el, body.current)) : null);
  }, [current, items.length, prefs.uiScale]);

  const choose = (place: Place) => {
    lib.goTo(place);
    onChosen();
  };

  const onKey = (e: KeyboardEvent<HTMLElement>) => {
    if (!["ArrowDown", "ArrowUp", "Home", "End"].includes(e.key)) return;
    const nav = e.currentTarget;
    const all = Array.from(nav.querySelectorAll<HTMLElement>("[data-roving]"));
    const i = all.indexOf(document.activeElement as HTMLElement);
    if (i < 0) return;
    e.preventDefault();
    const next = e.key === "Home" ? 0 : e.key === "End" ? all.length - 1 : Math.max(0, Math.min(all.length - 1, i + (e.key === "ArrowDown" ? 1 : -1)));
    all.forEach((b, k) => b.setAttribute("tabindex", k === next ? "0" : "-1"));
    all[next].focus();
  };

  // Both stores are read on every render: a hook skipped by `??` once the override is set
  // would change the hook order and unmount the window.
  const override = themeOverride.use();
  const systemTheme = environment.use((e) => e.theme);
  const darkNow = (override ?? systemTheme) === "dark";
  const toggleTheme = () => {
    const next = effectiveTheme() === "dark" ? "light" : "dark";
    changePref({ theme: next }, () => api.prefsSetTheme(next), errorToast);
  };

  return (
    <nav className={cx("sidebar sheet", overlay && "is-overlay")} aria-label={t("shell:region.sidebar")} data-region="sidebar" onKeyDown={onKey}>
      <div className="sidebar-top" data-drag-region="">
        <Switcher onChosen={onChosen} />
      </div>
      <div className="sidebar-body" ref={body}>
        {pill ? <span className="sidebar-pill" aria-hidden="true" style={{ transform: `translateY(${pill.y}px)`, height: pill.h }} /> : null}
        {items.map((it) => (
          <SidebarItem
            key={it.key}
            label={it.label}
            icon={it.icon}
            current={current === it.key}
            count={it.count === undefined ? undefined : numberText(it.count, lang)}
            drop={it.drop}
            onClick={() => choose(it.place)}
            onContextMenu={
              it.key === "stats"
                ? (e) => {
                    e.preventDefault();
                    setStatsMenu({ x: e.clientX, y: e.clientY });
                  }
                : undefined
            }
          />
        ))}
      </div>
      <div className="sidebar-foot">
        <SidebarItem label={t("addons")} icon="addons" current={current === "addons"} onClick={() => choose({ kind: "addons" })} />
        <SidebarItem label={t("settings")} icon="gear" onClick={() => api.settingsWindowOpen(t("settings"), null).catch(errorToast)} />
        <HelpItem />
        <SidebarItem label={darkNow ? t("lightTheme") : t("darkTheme")} icon={darkNow ? "sun" : "moon"} onClick={toggleTheme} />
      </div>
      <Menu
        open={statsMenu !== null}
        anchor={statsMenu}
        label={t("stats")}
        onClose={() => setStatsMenu(null)}
        entries={[
          {
            id: "playful",
            label: t("statsPlayfulToggle"),
            checked: prefs.playfulStatsName,
            onSelect: () => changePref({ playfulStatsName: !prefs.playfulStatsName }, () => api.prefsSetPlayfulStatsName(!prefs.playfulStatsName), errorToast),
          },
        ]}
      />
    </nav>
  );
}

function SidebarItem({
  label,
  icon,
  current,
  count,
  drop,
  onClick,
  onContextMenu,
  children,
}: {
  label: string;
  icon: string;
  current?: boolean;
  count?: string;
  drop?: "favourites" | "trash";
  onClick: (e: React.MouseEvent<HTMLButtonElement>) => void;
  onContextMenu?: (e: React.MouseEvent) => void;
  children?: ReactNode;
}) {
  return (
    <button
      type="button"
      className={cx("side-item has-ic", current && "is-current")}
      aria-current={current ? "page" : undefined}
      data-roving=""
      tabIndex={current ? 0 : -1}
      data-drop-favourites={drop === "favourites" ? "" : undefined}
      data-drop-trash={drop === "trash" ? "" : undefined}
      onClick={onClick}
      onContextMenu={onContextMenu}
    >
      <Icon name={icon} />
      <span className="side-label">{label}</span>
      {count !== undefined ? <span className="side-count">{count}</span> : null}
      {children}
    </button>
  );
}

function HelpItem() {
  const { t } = useTranslation("sidebar");
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLButtonElement>(null);
  const entries: MenuEntry[] = [
    { id: "guide", label: t("guide"), onSelect: () => frameUi.patch({ guide: true }) },
    { id: "keys", label: t("shortcuts"), shortcut: "Mod+/", onSelect: () => frameUi.patch({ shortcuts: true }) },
  ];
  return (
    <>
      <button
        ref={ref}
        type="button"
        className="side-item has-ic a-help"
        data-roving=""
        tabIndex={-1}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (justClosedBy(ref.current)) return;
          setOpen((o) => !o);
        }}
      >
        <Icon name="help" />
        <span className="side-label">{t("help")}</span>
      </button>
      <Menu open={open} anchor={ref.current} trigger={ref.current} label={t("helpMenu")} entries={entries} onClose={() => setOpen(false)} />
    </>
  );
}

function Switcher({ onChosen }: { onChosen: () => void }) {
  const { t } = useTranslation(["library", "app"]);
  const status = libraryStatusStore.use();
  const [known, setKnown] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const errorToast = useErrorToast();
  const ref = useRef<HTMLButtonElement>(null);
  const path = status?.path;

  useLayoutEffect(() => {
    const read = () => api.libraryKnown().then((list) => setKnown(Array.isArray(list) ? list : []), () => {});
    read();
    const off = onWindowFocus((focused) => focused && read());
    return () => void off.then((f) => f(), () => {});
  }, [status?.uid, path]);

  const list = knownLibraries(path, known);
  const plain = list.length <= 1 && status?.isDefault;
  if (plain) {
    return (
      <div className="brand">
        <BrandImage place="brand" />
        <span className="brand-name">{t("app:name")}</span>
      </div>
    );
  }
  const entries: MenuEntry[] = [
    ...list.map((p) => ({
      id: `lib:${p}`,
      label: folderName(p),
      description: p,
      checked: p === list[0],
      disabled: busy,
      onSelect: () => {
        if (p === list[0]) return;
        setBusy(true);
        openAnswer(() => api.libraryOpen(p, "normal", "none", fallbackNames()))
          .then((s) => {
            if (s?.phase === "open") showToast({ message: t("opened", { path: folderName(s.path ?? p) }) });
            onChosen();
          }, errorToast)
          .finally(() => setBusy(false));
      },
    })),
    "separator",
    { id: "manage", label: t("switcher.manage"), onSelect: () => api.settingsWindowOpen(t("sidebar:settings"), "library").catch(errorToast) },
  ];
  return (
    <>
      <button
        ref={ref}
        type="button"
        className="brand brand-switch"
        title={path}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (justClosedBy(ref.current)) return;
          setOpen((o) => !o);
        }}
      >
        <BrandImage place="brand" />
        <span className="brand-name">{folderName(path ?? "")}</span>
        <Icon name="down" />
      </button>
      <Menu open={open} anchor={ref.current} trigger={ref.current} label={t("switcher.menu")} entries={entries} onClose={() => setOpen(false)} width={300} />
    </>
  );
}
