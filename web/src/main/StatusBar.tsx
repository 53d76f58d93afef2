// The status bar: the book count or the selection on the left, the local catalog on the right.
import { useEffect, useMemo, useRef, useState } from "react";
import { generate } from "lean-qr";
import { useTranslation } from "react-i18next";
import { Button, Dialog, KeyButton, Popover, QuietButton, Segmented, Tooltip, justClosedBy, showToast, useErrorToast, useToastLift } from "../kit";
import { libraryApi, type OpdsInterface, type OpdsStatus } from "../library/api";
import { selectedCount } from "../library/selection";
import { showsNoList } from "../library/place";
import { catalogAddress, catalogBookAddress, DEFAULT_CATALOG_PORT, type CatalogKind } from "../runtime/catalog";
import { copyText } from "../runtime/clipboard";
import { lib } from "./common";
import { createStore } from "../runtime/store";

const api = libraryApi;
const COPIED_MS = 1800;

/** The local catalog server's last status, for the indicator and the book menu's phone link. */
export const catalogStatus = createStore<OpdsStatus | null>(null);

export function StatusBar() {
  const { t } = useTranslation(["library", "shell"]);
  const bar = useRef<HTMLElement>(null);
  useToastLift(bar);
  return (
    <footer ref={bar} className="statusbar" aria-label={t("shell:region.status")} data-region="status">
      <StatusLine />
      <span className="toolbar-spacer" />
      <CatalogIndicator />
    </footer>
  );
}

function StatusLine() {
  const { t } = useTranslation("library");
  const settled = lib.settled.use();
  const count = lib.pager.state.use((s) => s.count);
  const selection = lib.selection.use();
  if (showsNoList(settled.place, settled.space)) return <span className="status-line" />;
  const chosen = selectedCount(selection, count);
  if (chosen === 0) {
    return <span className="status-line">{settled.space === "comic" ? t("statusbar.comics", { count }) : t("statusbar.zerez", { count })}</span>;
  }
  const single = !selection.all && selection.ids.size === 1 ? [...selection.ids][0] : null;
  const title = single !== null ? (lib.pager.findLoaded(single)?.row.title ?? null) : null;
  return (
    <span className="status-line" aria-live="polite">
      <span>{selection.all ? t("statusbar.selectedAll", { count: chosen }) : t("statusbar.selected", { count: chosen })}</span>
      {title ? (
        <>
          <span aria-hidden="true"> · </span>
          <span className="status-title" dir="auto">
            {title}
          </span>
        </>
      ) : null}
      {chosen > 1 && chosen < count ? (
        <QuietButton className="status-link" onClick={() => lib.selectAll()}>
          {t("statusbar.selectAll", { count })}
        </QuietButton>
      ) : null}
      {selection.all || chosen > 1 ? (
        <QuietButton className="status-link" onClick={() => lib.clear()}>
          {t("statusbar.clear")}
        </QuietButton>
      ) : null}
    </span>
  );
}

function interfaceName(i: OpdsInterface, t: (k: string) => string): string {
  if (/tailscale/i.test(i.name)) return t("catalog.tailscale");
  if (i.isWifi) return t("catalog.wifi");
  if (/^(en|eth|ethernet)/i.test(i.name)) return t("catalog.ethernet");
  return i.name;
}

function CatalogIndicator() {
  const { t } = useTranslation("library");
  const status = catalogStatus.use();
  const setStatus = (s: OpdsStatus) => catalogStatus.set(s);
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState(0);
  const [kind, setKind] = useState<CatalogKind>("web");
  const [showOpds, setShowOpds] = useState(false);
  const [copied, setCopied] = useState(false);
  const errorToast = useErrorToast();
  const ref = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let alive = true;
    let evented = false;
    const off = api.onOpdsStatus((s) => {
      evented = true;
      if (alive) setStatus(s);
    });
    off.then(() =>
      api.opdsStatus().then(
        (s) => alive && !evented && setStatus(s),
        () => {},
      ),
    );
    return () => {
      alive = false;
      off.then((f) => f(), () => {});
    };
  }, []);

  const running = status?.state === "running";
  useEffect(() => {
    if (!running) setOpen(false);
  }, [running]);
  if (!running || !status) return null;
  const port = status.boundPort ?? status.port ?? DEFAULT_CATALOG_PORT;
  const interfaces = status.interfaces ?? [];
  const here = interfaces[Math.min(chosen, interfaces.length - 1)];
  const url = here ? catalogAddress(here.ip, port, showOpds ? kind : "web") : "";
  const openSettings = () => api.settingsWindowOpen(t("sidebar:settings"), "library").catch(errorToast);
  return (
    <>
      <Tooltip label={here ? t("catalog.tip", { url: catalogAddress(here.ip, port, "web") }) : t("catalog.tipOffline", { port })}>
        <button
          ref={ref}
          type="button"
          className="catalog-button"
          aria-haspopup="dialog"
          aria-expanded={open}
          onClick={() => {
            if (justClosedBy(ref.current)) return;
            setOpen((o) => !o);
          }}
        >
          <span className="catalog-dot" aria-hidden="true" />
          {t("catalog.button", { port })}
        </button>
      </Tooltip>
      <Popover open={open} anchor={ref.current} trigger={ref.current} align="end" width={356} label={t("catalog.label")} onClose={() => setOpen(false)} className="catalog-popover">
        {interfaces.length > 1 ? (
          <Segmented
            label={t("catalog.interface")}
            value={String(chosen)}
            onChange={(v) => setChosen(Number(v))}
            segments={interfaces.map((i, n) => ({ value: String(n), label: interfaceName(i, t) }))}
          />
        ) : here ? (
          <p className="hint">{interfaceName(here, t)}</p>
        ) : null}
        {url ? <QrCode text={url} size={120} /> : null}
        {url ? (
          <div className="catalog-address">
            <code className="selectable">{url}</code>
            <Button
              onClick={() =>
                copyText(url).then((ok) => {
                  if (!ok) return;
                  setCopied(true);
                  showToast({ message: t("catalog.copiedToast") });
                  setTimeout(() => setCopied(false), COPIED_MS);
                })
              }
            >
              {copied ? t("catalog.copied") : t("catalog.copy")}
            </Button>
          </div>
        ) : null}
        <QuietButton aria-expanded={showOpds} onClick={() => setShowOpds((s) => !s)}>
          {showOpds ? t("catalog.web") : t("catalog.opds")}
        </QuietButton>
        {showOpds ? (
          <Segmented
            label={t("catalog.opds")}
            value={kind === "web" ? "opds1" : kind}
            onChange={(v) => setKind(v)}
            segments={[
              { value: "opds1" as CatalogKind, label: t("catalog.opds1") },
              { value: "opds2" as CatalogKind, label: t("catalog.opds2") },
            ]}
          />
        ) : null}
        <div className="catalog-foot">
          <Button onClick={openSettings}>{t("catalog.settings")}</Button>
          <KeyButton onClick={() => api.opdsTurnOff().then(setStatus, errorToast)}>{t("catalog.off")}</KeyButton>
        </div>
      </Popover>
    </>
  );
}

export function QrCode({ text, size }: { text: string; size: number }) {
  const src = useMemo(() => {
    try {
      return generate(text).toDataURL({ pad: 2 });
    } catch {
      return "";
    }
  }, [text]);
  return src ? <img className="qr" src={src} width={size} height={size} alt="" aria-hidden="true" /> : null;
}

/** The phone link of one book: its address in the local catalog, as text and as a QR code. */
export function PhoneLinkDialog({ bookId, onClose }: { bookId: number | null; onClose: () => void }) {
  const { t } = useTranslation(["library", "ui"]);
  const status = catalogStatus.use();
  const here = status?.interfaces?.[0];
  const port = status?.boundPort ?? status?.port ?? DEFAULT_CATALOG_PORT;
  const url = here && bookId !== null ? catalogBookAddress(here.ip, port, bookId) : "";
  return (
    <Dialog open={bookId !== null && url !== ""} size="s" title={t("catalog.phone")} onClose={onClose} closeLabel={t("ui:close")}>
      <div className="phone-link">
        <QrCode text={url} size={148} />
        <code className="selectable">{url}</code>
      </div>
    </Dialog>
  );
}
