import { createContext, useContext, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { cx } from "./classes";
import { focusQuietly, focusableIn } from "./focus";
import { Icon } from "./Icon";
import { KeyCaps, matchShortcut } from "./shortcuts";
import { placeAnchored, placeSubmenu, pointRect, type Align, type Rect, type Side } from "./place";
import { modalHost, Tooltip } from "./Tooltip";
import { usePresence } from "./timing";

export type CloseReason = "outside" | "escape" | "selected";
export type Anchor = HTMLElement | { x: number; y: number } | null;

/** The layer a popover or menu was opened from, passed down to nested layers. */
export const LayerContext = createContext<string | null>(null);

// The press that just closed a layer from outside, so its trigger's click does not reopen it.
let closingPress: { target: EventTarget | null; at: number } | null = null;
export function justClosedBy(trigger: Element | null): boolean {
  return !!closingPress && !!trigger && trigger.contains(closingPress.target as Node) && Date.now() - closingPress.at < 600;
}

function anchorRect(anchor: Anchor): Rect | null {
  if (!anchor) return null;
  if (anchor instanceof HTMLElement) return anchor.getBoundingClientRect();
  return pointRect(anchor.x, anchor.y);
}

function visibleInClips(el: HTMLElement): boolean {
  if (!el.isConnected) return false;
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return false;
  for (let p = el.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(auto|scroll|hidden|clip)/.test(style.overflow + style.overflowY + style.overflowX)) {
      const c = p.getBoundingClientRect();
      if (r.bottom <= c.top || r.top >= c.bottom || r.right <= c.left || r.left >= c.right) return false;
    }
  }
  return true;
}

function chainContains(el: Element | null, id: string): boolean {
  let layer = el?.closest("[data-layer]") ?? null;
  while (layer) {
    if (layer.getAttribute("data-layer") === id) return true;
    const parent = layer.getAttribute("data-layer-of");
    layer = parent ? document.querySelector(`[data-layer="${parent}"]`) : null;
  }
  return false;
}

function ancestorsOf(id: string | null): Set<string> {
  const out = new Set<string>();
  let current = id;
  while (current) {
    out.add(current);
    current = document.querySelector(`[data-layer="${current}"]`)?.getAttribute("data-layer-of") ?? null;
  }
  return out;
}

export function useAnchoredLayer({
  anchor,
  align = "start",
  side = "below",
  onClose,
  trigger,
  autoFocus = true,
  nested = false,
  parent = null,
  leaving = false,
}: {
  anchor: Anchor;
  align?: Align;
  side?: Side;
  onClose: (reason: CloseReason) => void;
  trigger?: HTMLElement | null;
  autoFocus?: boolean;
  nested?: boolean;
  parent?: string | null;
  leaving?: boolean;
}) {
  const id = useId().replace(/:/g, "");
  const ref = useRef<HTMLDivElement>(null);
  const returnTo = useRef<HTMLElement | null>(null);
  const closedOutside = useRef(false);
  const [position, setPosition] = useState<{ left: number; top: number; side: Side } | null>(null);
  const size = useRef({ width: 0, height: 0 });
  const live = useRef({ onClose, anchor, leaving });
  live.current = { onClose, anchor, leaving };

  const place = () => {
    const el = ref.current;
    const r = anchorRect(live.current.anchor);
    if (!el || !r) return;
    const s = { width: el.offsetWidth, height: el.offsetHeight };
    size.current = s;
    setPosition(nested && anchor instanceof HTMLElement ? placeSubmenu(r, s) : placeAnchored(r, s, { align, side }));
  };

  const close = (reason: CloseReason) => {
    if (reason !== "outside") focusQuietly(returnTo.current);
    else closedOutside.current = true;
    live.current.onClose(reason);
  };

  useLayoutEffect(() => {
    returnTo.current = document.activeElement as HTMLElement | null;
    place();
    const el = ref.current;
    if (autoFocus && el) {
      const target = el.querySelector<HTMLElement>("[data-autofocus]") ?? focusableIn(el)[0] ?? el;
      target.focus({ preventScroll: true });
    }
  }, []);

  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => {
      const w = el.offsetWidth;
      const h = el.offsetHeight;
      if (h !== size.current.height || w > size.current.width) requestAnimationFrame(place);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const onScrollOrResize = (e: Event) => {
      if (live.current.leaving) return;
      if (e.type === "scroll" && ref.current?.contains(e.target as Node)) return;
      const a = live.current.anchor;
      if (a instanceof HTMLElement) {
        if (!visibleInClips(a)) return close("outside");
        place();
      } else if (e.type === "scroll") close("outside");
      else place();
    };
    const onPress = (e: PointerEvent) => {
      if (live.current.leaving) return;
      const target = e.target as Element;
      if (ref.current?.contains(target) || trigger?.contains(target)) return;
      if (chainContains(target, id)) return;
      if (nested) {
        const inner = target.closest?.("[data-layer]")?.getAttribute("data-layer");
        if (inner && ancestorsOf(parent).has(inner)) return;
      }
      closingPress = { target, at: Date.now() };
      close("outside");
    };
    const onBlur = () => !live.current.leaving && close("outside");
    window.addEventListener("resize", onScrollOrResize);
    window.addEventListener("scroll", onScrollOrResize, true);
    document.addEventListener("pointerdown", onPress, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("resize", onScrollOrResize);
      window.removeEventListener("scroll", onScrollOrResize, true);
      document.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [trigger, nested, parent]);

  useEffect(() => {
    if (!leaving) {
      if (ref.current && !ref.current.contains(document.activeElement) && autoFocus) {
        (ref.current.querySelector<HTMLElement>("[data-autofocus]") ?? focusableIn(ref.current)[0] ?? ref.current).focus({ preventScroll: true });
      }
      return;
    }
    const active = document.activeElement;
    if (!closedOutside.current && (!active || active === document.body || ref.current?.contains(active))) focusQuietly(returnTo.current);
  }, [leaving]);

  useEffect(
    () => () => {
      if (!closedOutside.current && document.activeElement === document.body) focusQuietly(returnTo.current);
    },
    [],
  );

  const host = modalHost((trigger ?? (anchor instanceof HTMLElement ? anchor : null)) as Element | null);
  return {
    ref,
    position,
    close,
    host,
    id,
    attributes: {
      "data-layer": id,
      "data-layer-of": parent ?? undefined,
      "data-side": position?.side ?? side,
      style: position ? { left: position.left, top: position.top } : { left: -9999, top: -9999 },
    },
  };
}

type LayerProps = {
  open: boolean;
  anchor: Anchor;
  label: string;
  onClose: (reason: CloseReason) => void;
  trigger?: HTMLElement | null;
  align?: Align;
  width?: number;
  className?: string;
};

export function Popover(props: LayerProps & { children: ReactNode }) {
  const { mounted, leaving } = usePresence(props.open, "--zb-dur-menu-exit", 110);
  if (!mounted) return null;
  return <PopoverBody {...props} leaving={leaving} />;
}

function PopoverBody({ anchor, label, onClose, trigger, align = "start", width, className, children, leaving }: LayerProps & { children: ReactNode; leaving: boolean }) {
  const parent = useContext(LayerContext);
  const layer = useAnchoredLayer({ anchor, align, onClose, trigger, parent, leaving });
  return createPortal(
    <LayerContext.Provider value={layer.id}>
      <div
        ref={layer.ref}
        role="dialog"
        aria-label={label}
        tabIndex={-1}
        data-align={align}
        {...layer.attributes}
        style={{ ...layer.attributes.style, width }}
        className={cx("zb popover zb-float", leaving && "is-leaving", className)}
        inert={leaving || undefined}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            e.preventDefault();
            layer.close("escape");
          }
        }}
      >
        {children}
      </div>
    </LayerContext.Provider>,
    layer.host,
  );
}

export type MenuItem = {
  id: string;
  label: ReactNode;
  icon?: string;
  description?: ReactNode;
  shortcut?: string;
  note?: ReactNode;
  submenu?: MenuEntry[];
  checked?: boolean;
  radio?: boolean;
  disabled?: boolean;
  state?: "hover" | "pressed" | "focus";
  tip?: string;
  onSelect?: () => void;
};
export type MenuEntry = "separator" | { heading: ReactNode } | { remark: ReactNode } | MenuItem;

const isItem = (e: MenuEntry): e is MenuItem => typeof e === "object" && "id" in e;

export function Menu(props: LayerProps & { entries: MenuEntry[]; nested?: boolean; parentLayer?: string | null; columns?: number }) {
  const { mounted, leaving } = usePresence(props.open, "--zb-dur-menu-exit", 110);
  if (!mounted) return null;
  return <MenuBody {...props} leaving={leaving} />;
}

function MenuBody({
  anchor,
  label,
  onClose,
  trigger,
  align = "start",
  width,
  className,
  entries,
  nested = false,
  parentLayer,
  columns,
  leaving,
}: LayerProps & { entries: MenuEntry[]; nested?: boolean; parentLayer?: string | null; columns?: number; leaving: boolean }) {
  const context = useContext(LayerContext);
  const parent = parentLayer ?? context;
  const layer = useAnchoredLayer({ anchor, align, onClose, trigger, nested, parent, leaving, autoFocus: true });
  const [sub, setSub] = useState<{ id: string; row: HTMLElement } | null>(null);
  const items = entries.filter(isItem);
  const hasChecks = items.some((i) => i.checked !== undefined);
  const remarkId = `${layer.id}-remark`;
  const remark = entries.find((e): e is { remark: ReactNode } => typeof e === "object" && "remark" in e);

  const headings = entries.filter((e) => typeof e === "object" && "heading" in e).length;
  const cols = headings > 1 ? headings : (columns ?? 0);
  const columnMenu = cols > 1;
  let rows = 0;
  if (columnMenu) {
    if (headings > 1) {
      let count = 0;
      for (const e of entries) {
        if (typeof e === "object" && "heading" in e) {
          rows = Math.max(rows, count);
          count = 0;
        } else if (isItem(e)) count += 1;
      }
      rows = Math.max(rows, count);
    } else rows = Math.ceil(items.length / cols);
  }

  const buttons = () => Array.from(layer.ref.current?.querySelectorAll<HTMLElement>(":scope > .menu-list > [role^='menuitem'], :scope > .menu-list > .menu-col > [role^='menuitem']") ?? []);

  const activate = (item: MenuItem, row: HTMLElement) => {
    if (item.disabled) return;
    if (item.submenu) {
      setSub({ id: item.id, row });
      return;
    }
    layer.close("selected");
    item.onSelect?.();
  };

  const onKey = (e: React.KeyboardEvent) => {
    if ((e.target as HTMLElement).closest("[data-layer]") !== layer.ref.current) return;
    const list = buttons();
    const current = list.indexOf(document.activeElement as HTMLElement);
    const focusAt = (i: number) => list[(i + list.length) % list.length]?.focus();
    const item = current >= 0 ? items.find((it) => it.id === list[current].dataset.item) : undefined;
    const handled = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (e.key === "Tab") {
      layer.close("escape");
      return;
    }
    if (e.key === "Escape" || (nested && e.key === "ArrowLeft")) {
      handled();
      return layer.close("escape");
    }
    if (columnMenu && !nested && ["ArrowDown", "ArrowUp", "Home", "End", "ArrowLeft", "ArrowRight"].includes(e.key) && current >= 0) {
      const here = list[current].getBoundingClientRect();
      if (e.key === "ArrowRight" && item?.submenu && !item.disabled) {
        handled();
        return setSub({ id: item.id, row: list[current] });
      }
      if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        const dir = e.key === "ArrowRight" ? 1 : -1;
        let best = -1;
        let bestDx = Infinity;
        let bestDy = Infinity;
        list.forEach((b, i) => {
          const r = b.getBoundingClientRect();
          const dx = (r.left - here.left) * dir;
          const dy = Math.abs(r.top - here.top);
          if (dx >= 1 && (dx < bestDx || (dx === bestDx && dy < bestDy))) {
            best = i;
            bestDx = dx;
            bestDy = dy;
          }
        });
        handled();
        if (best >= 0) list[best].focus();
        return;
      }
      const column = list.filter((b) => Math.abs(b.getBoundingClientRect().left - here.left) <= 1).sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
      const at = column.indexOf(list[current]);
      handled();
      if (e.key === "Home") return column[0]?.focus();
      if (e.key === "End") return column[column.length - 1]?.focus();
      const step = e.key === "ArrowDown" ? 1 : -1;
      return column[(at + step + column.length) % column.length]?.focus();
    }
    if (e.key === "ArrowDown") return handled(), focusAt(current + 1);
    if (e.key === "ArrowUp") return handled(), focusAt(current < 0 ? -1 : current - 1);
    if (e.key === "Home") return handled(), focusAt(0);
    if (e.key === "End") return handled(), focusAt(-1);
    if (e.key === "ArrowRight" && item?.submenu && !item.disabled) return handled(), setSub({ id: item.id, row: list[current] });
    if (e.key === "Enter" || e.key === " ") {
      if (item && current >= 0) {
        handled();
        return activate(item, list[current]);
      }
    }
    const byShortcut = items.find((it) => !it.disabled && it.shortcut && matchShortcut(it.shortcut, e.nativeEvent));
    if (byShortcut) {
      handled();
      const row = list.find((b) => b.dataset.item === byShortcut.id);
      if (row) activate(byShortcut, row);
    }
  };

  const renderItem = (item: MenuItem) => {
    const role = item.checked === undefined ? "menuitem" : item.radio ? "menuitemradio" : "menuitemcheckbox";
    const button = (
      <button
        key={item.id}
        type="button"
        role={role}
        tabIndex={-1}
        data-item={item.id}
        aria-checked={item.checked === undefined ? undefined : item.checked}
        aria-disabled={item.disabled ? "true" : undefined}
        aria-haspopup={item.submenu ? "menu" : undefined}
        aria-expanded={item.submenu ? sub?.id === item.id : undefined}
        className={cx("menu-item", item.state && `is-${item.state}`, item.disabled && "is-disabled")}
        onPointerEnter={(e) => (e.currentTarget as HTMLElement).focus({ preventScroll: true })}
        onClick={(e) => activate(item, e.currentTarget)}
      >
        {hasChecks ? <span className="menu-check">{item.checked ? <Icon name="check" /> : null}</span> : null}
        {item.icon ? <Icon name={item.icon} /> : null}
        <span className="menu-text">
          <span className="menu-label">{item.label}</span>
          {item.description ? <span className="menu-desc">{item.description}</span> : null}
        </span>
        {item.note ? <span className="menu-note">{item.note}</span> : null}
        {item.shortcut ? <KeyCaps combo={item.shortcut} /> : null}
        {item.submenu ? <Icon name="right" className="menu-sub" /> : null}
      </button>
    );
    return item.tip ? (
      <Tooltip key={item.id} label={item.tip} side="right">
        {button}
      </Tooltip>
    ) : (
      button
    );
  };

  const body: ReactNode[] = [];
  entries.forEach((e, i) => {
    if (e === "separator") body.push(<div key={`s${i}`} role="separator" className="menu-sep" />);
    else if ("heading" in e) body.push(<div key={`h${i}`} className="menu-heading" role="presentation">{e.heading}</div>);
    else if (isItem(e)) body.push(renderItem(e));
  });
  const subItem = sub ? items.find((i) => i.id === sub.id) : undefined;

  return createPortal(
    <LayerContext.Provider value={layer.id}>
      <div
        ref={layer.ref}
        role="menu"
        aria-label={label}
        aria-describedby={remark ? remarkId : undefined}
        tabIndex={-1}
        data-align={align}
        {...layer.attributes}
        style={{
          ...layer.attributes.style,
          width,
          minWidth: "min(220px, calc(100vw - 16px))",
          ...(columnMenu ? ({ "--menu-rows": rows, "--menu-cols": cols } as React.CSSProperties) : {}),
        }}
        className={cx("zb menu zb-float", columnMenu && "is-columns", leaving && "is-leaving", className)}
        inert={leaving || undefined}
        onKeyDown={onKey}
      >
        <div className="menu-list">{body}</div>
        {remark ? (
          <p id={remarkId} className="menu-remark">
            <Icon name="info" />
            {remark.remark}
          </p>
        ) : null}
      </div>
      {subItem?.submenu ? (
        <Menu
          open
          nested
          parentLayer={layer.id}
          entries={subItem.submenu}
          anchor={sub!.row}
          label={typeof subItem.label === "string" ? subItem.label : label}
          trigger={sub!.row}
          onClose={(reason) => {
            setSub(null);
            if (reason === "escape") sub!.row.focus();
            else layer.close(reason);
          }}
        />
      ) : null}
    </LayerContext.Provider>,
    layer.host,
  );
}

export type { RefObject };
