// The library gate: until a library is open, a full-window sheet says why and offers the ways on.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Icon, InlineMessage, KeyButton, ProgressGroove, Radio, Steps, Switch, radioGroupKeys, forgetFailedCovers } from "../kit";
import { cloudDriveName, dateTime, sizeText } from "../i18n/format";
import { currentLanguage } from "../i18n/instance";
import { libraryApi, type AdoptProgress, type Backup } from "../library/api";
import { autoAction, gateSheet, onceKey } from "../library/gate";
import { toCommandError, type CommandError } from "../runtime/command";
import { errorText } from "../runtime/errors";
import { libraryStatusError, libraryStatusStore, type LibraryStatus } from "../runtime/libraryStatus";
import { createStore } from "../runtime/store";
import { DragStrip } from "../kit";
import { chromeKind } from "../runtime/environment";
import { fallbackNames } from "./names";

const api = libraryApi;
/** The adoption being shown, from `library_adopt_status` or the `library-adopt` event. */
export const adoptionStore = createStore<AdoptProgress | null>(null);

const doneOnce = new Set<string>();

function takeStatus(s: LibraryStatus | null | undefined): void {
  if (!s) return;
  libraryStatusStore.set(s);
  if (s.phase === "open") adoptionStore.set((a) => (a?.phase === "running" ? null : a));
}

function fail(reason: unknown): void {
  libraryStatusError.set(toCommandError(reason));
}

/** Reads the status again; the automatic actions may run once more. */
export function retryStatus(): Promise<void> {
  doneOnce.clear();
  libraryStatusError.set(null);
  return api.libraryStatus().then(takeStatus, fail);
}

/** Opens what a choice of the gate, the notice or the switcher asked for; clears the cover failures. */
export async function openAnswer(run: () => Promise<LibraryStatus | null>): Promise<LibraryStatus | null> {
  const s = await run();
  if (s) {
    forgetFailedCovers();
    takeStatus(s);
  }
  return s;
}

function useGateFollow(): void {
  useEffect(() => {
    let alive = true;
    let statusSeen = false;
    let adoptSeen = false;
    const offs = [
      api.onLibraryStatus((s) => {
        statusSeen = true;
        takeStatus(s);
      }),
      api.onLibraryAdopt((p) => {
        adoptSeen = true;
        adoptionStore.set(p);
        if (p.phase === "failed" && p.error && libraryStatusStore.get()?.phase !== "open") fail(p.error);
      }),
    ];
    Promise.allSettled(offs).then(() => {
      if (!alive) return;
      api.libraryStatus().then(
        (s) => alive && !statusSeen && takeStatus(s),
        (e) => alive && !statusSeen && fail(e),
      );
      api.libraryAdoptStatus().then(
        (p) => alive && !adoptSeen && p?.phase === "running" && adoptionStore.set(p),
        () => {},
      );
    });
    return () => {
      alive = false;
      for (const off of offs) off.then((f) => f(), () => {});
    };
  }, []);
}

/** The automatic actions: create the empty default library, and give the back end its fallback names. */
function useAutoActions(status: LibraryStatus | null, setBusy: (b: boolean) => void): void {
  useEffect(() => {
    const action = autoAction(status);
    if (!status || !action) return;
    const key = onceKey(status);
    if (doneOnce.has(key)) return;
    doneOnce.add(key);
    setBusy(true);
    libraryStatusError.set(null);
    const run =
      action === "create-default"
        ? () => api.libraryOpen(status.path ?? "", "normal", "create", fallbackNames())
        : () => api.librarySetFallbackNames(fallbackNames());
    openAnswer(run)
      .catch(fail)
      .finally(() => setBusy(false));
  }, [status]);
}

export function LibraryGate({ children }: { children: ReactNode }) {
  useGateFollow();
  const status = libraryStatusStore.use();
  const failure = libraryStatusError.use();
  const adoption = adoptionStore.use();
  const [busy, setBusy] = useState(false);
  useAutoActions(status, setBusy);
  const sheet = gateSheet(status, adoption, failure);
  if (sheet === "library") return <>{children}</>;
  return (
    <div className="zb sheet lamp gate" data-drag-region="">
      {chromeKind().kind !== "native" ? <DragStrip /> : null}
      {sheet === "damaged" ? (
        <DamagedSheet status={status!} />
      ) : sheet === "adoption" ? (
        <AdoptionSheet progress={adoption!} />
      ) : (
        <StatusSheet sheet={sheet} status={status} failure={failure} busy={busy} setBusy={setBusy} />
      )}
    </div>
  );
}

type Choice = { id: string; title: string; note?: string; run: () => Promise<unknown> };

function Passport({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <dl className="passport">
      {rows.map(([k, v]) => (
        <div key={k} className="passport-row">
          <dt>{k}</dt>
          <dd className="selectable" dir="auto">
            {v}
          </dd>
        </div>
      ))}
    </dl>
  );
}

function Sheet({ icon, tone, title, sub, children }: { icon: string; tone?: "warning" | "error"; title: ReactNode; sub?: ReactNode; children?: ReactNode }) {
  return (
    <section className="gate-sheet" role="region" aria-labelledby="gate-title">
      <span className={`gate-icon${tone ? ` tone-${tone}` : ""}`}>
        <Icon name={icon} size={20} />
      </span>
      <h1 id="gate-title">{title}</h1>
      {sub ? <p className="gate-sub">{sub}</p> : null}
      {children}
    </section>
  );
}

function Choices({ choices, busy, onRun }: { choices: Choice[]; busy: boolean; onRun: (c: Choice) => void }) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus({ preventScroll: true }), [choices.length > 0 && choices[0].id]);
  return (
    <div className="gate-choices">
      {choices.map((c, i) => {
        const Kind = i === 0 ? KeyButton : Button;
        return (
          <Kind key={c.id} ref={i === 0 ? first : undefined} className="gate-choice" loading={busy} onClick={() => onRun(c)}>
            <span className="gate-choice-title">{c.title}</span>
            {c.note ? <span className="gate-choice-note">{c.note}</span> : null}
          </Kind>
        );
      })}
    </div>
  );
}

function StatusSheet({
  sheet,
  status,
  failure,
  busy,
  setBusy,
}: {
  sheet: ReturnType<typeof gateSheet>;
  status: LibraryStatus | null;
  failure: CommandError | null;
  busy: boolean;
  setBusy: (b: boolean) => void;
}) {
  const { t } = useTranslation("shell");
  const path = status?.path ?? "";
  const [keep, setKeep] = useState(true);
  const [actionError, setActionError] = useState<string | null>(null);
  const attempt = useRef(0);
  useEffect(() => setKeep(true), [path]);

  const run = (c: Choice) => {
    if (busy) return;
    setBusy(true);
    setActionError(null);
    const mine = ++attempt.current;
    c.run()
      .catch((e) => {
        if (mine === attempt.current) setActionError(errorText(e));
      })
      .finally(() => setBusy(false));
  };

  const names = () => fallbackNames();
  const retry: Choice = { id: "retry", title: t("gate.choice.retry"), note: t("gate.choice.retryNote"), run: retryStatus };
  const choose: Choice = { id: "choose", title: t("gate.choice.choose"), note: t("gate.choice.chooseNote"), run: () => openAnswer(() => api.libraryChooseFolder(names())) };
  const useDefault: Choice = { id: "default", title: t("gate.choice.default"), note: t("gate.choice.defaultNote"), run: () => openAnswer(() => api.libraryOpenDefault(names())) };
  const readOnly: Choice = { id: "readOnly", title: t("gate.choice.readOnly"), note: t("gate.choice.readOnlyNote"), run: () => openAnswer(() => api.libraryOpen(path, "read_only", "none", names())) };
  const make: Choice = {
    id: "make",
    title: sheet === "adopt-folder" ? t("gate.adopt.use") : t("gate.create.make"),
    note: sheet === "adopt-folder" ? undefined : t("gate.create.makeNote"),
    run: async () => {
      if (status?.canCreate) return openAnswer(() => api.libraryOpen(path, "normal", "create", names()));
      const mine = attempt.current;
      const progress = await api.libraryAdoptStart(path, !keep, names());
      if (mine === attempt.current) adoptionStore.set(progress);
    },
  };

  const code = failure ? (failure.detail ?? failure.code) : status?.error ? (status.error.detail ?? status.error.code) : undefined;
  const passport: [string, ReactNode][] = [[t("gate.folder"), path]];
  if ((sheet === "failed" || sheet === "missing") && code) passport.push([t("gate.code"), <code key="c">{sheet === "missing" && !failure ? "library.not_found" : code}</code>]);

  let body: ReactNode;
  switch (sheet) {
    case "opening":
      body = (
        <Sheet icon="database" title={t("gate.opening.title")} sub={path ? t("gate.opening.sub", { path }) : undefined}>
          <div className="gate-busy">
            <ProgressGroove label={t("gate.opening.title")} />
          </div>
        </Sheet>
      );
      break;
    case "calibre":
      body = (
        <Sheet icon="alert" tone="warning" title={t("gate.calibre.title")} sub={t("gate.calibre.sub", { path })}>
          <Choices choices={status?.isDefault ? [choose] : [choose, useDefault]} busy={busy} onRun={run} />
        </Sheet>
      );
      break;
    case "adopt-folder": {
      const svc = cloudDriveName(path);
      body = (
        <Sheet icon="folder" title={t("gate.adopt.title")} sub={keep ? t("gate.adopt.sub", { path }) : t("gate.adopt.subFiled", { path })}>
          <div className="gate-option">
            <Switch checked={keep} onChange={setKeep} label={t("gate.adopt.keep")} describedBy="gate-keep-note" />
            <p id="gate-keep-note" className="gate-note">
              {t("gate.adopt.keepNote")}
            </p>
          </div>
          {!keep ? <InlineMessage tone="warning" text={t("gate.adopt.filed")} /> : null}
          {svc ? <InlineMessage tone="warning" text={t("gate.adopt.synced", { svc })} /> : null}
          <Choices choices={[make, choose]} busy={busy} onRun={run} />
        </Sheet>
      );
      break;
    }
    case "locked":
      body = (
        <Sheet
          icon="lock"
          title={status?.lockHolder?.sameComputer ? t("gate.locked.here") : t("gate.locked.elsewhere", { computer: status?.lockHolder?.computer ?? "" })}
          sub={t("gate.locked.sub")}
        >
          <Choices choices={[retry, readOnly, choose]} busy={busy} onRun={run} />
        </Sheet>
      );
      break;
    case "missing":
      body = (
        <Sheet icon="drive" title={t("gate.missing.title")} sub={t("gate.missing.sub", { path })}>
          <Choices choices={[retry, choose]} busy={busy} onRun={run} />
        </Sheet>
      );
      break;
    case "create":
      body = (
        <Sheet icon="folder-open" title={t("gate.create.title")} sub={t("gate.create.sub", { path })}>
          <Choices choices={[make, choose]} busy={busy} onRun={run} />
        </Sheet>
      );
      break;
    default: {
      const reason = failure ?? (status?.error ? toCommandError(status.error) : null);
      body = (
        <Sheet icon="alert" tone="error" title={t("gate.failed.title")} sub={reason ? errorText(reason) : undefined}>
          <Choices choices={[retry, choose]} busy={busy} onRun={run} />
        </Sheet>
      );
    }
  }
  return (
    <div className="gate-card" aria-busy={busy || undefined}>
      {body}
      {actionError ? <InlineMessage tone="error" text={actionError} className="gate-error" /> : null}
      {path ? <Passport rows={passport} /> : null}
    </div>
  );
}

function AdoptionSheet({ progress }: { progress: AdoptProgress }) {
  const { t } = useTranslation("shell");
  const step = progress.step ?? "scan";
  const order = ["scan", "index", "open"] as const;
  const at = order.indexOf(step);
  const done = progress.filesDone ?? 0;
  const total = progress.filesTotal ?? 0;
  let line: string;
  let value: number | undefined;
  if (step === "open") line = t("gate.adoption.opening");
  else if (step === "index" && total > 0) {
    line = t("gate.adoption.indexing", { done, total });
    value = Math.round((done / total) * 100);
  } else if (step === "index") line = t("gate.adoption.noFiles");
  else line = total > 0 ? t("gate.adoption.scanning", { total }) : t("gate.adoption.scanningStart");
  return (
    <div className="gate-card">
      <Sheet icon="folder" title={t("gate.adoption.title", { path: progress.path ?? "" })} sub={progress.keepInOrder === true ? undefined : t("gate.adoption.sub")}>
        <Steps steps={order.map((s, i) => ({ label: t(`gate.adoption.${s}`), status: i < at ? "done" : i === at ? "current" : undefined }))} />
        <div className="gate-progress">
          <ProgressGroove thick value={value} label={line} />
          <p className="gate-note" aria-live="polite">
            {line}
          </p>
        </div>
        <div className="gate-choices">
          <Button disabled={step === "open"} onClick={() => api.libraryAdoptCancel().catch(() => {})}>
            {t("gate.adoption.cancel")}
          </Button>
        </div>
      </Sheet>
    </div>
  );
}

function DamagedSheet({ status }: { status: LibraryStatus }) {
  const { t } = useTranslation("shell");
  const lang = currentLanguage();
  const [backups, setBackups] = useState<Backup[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    api.libraryBackups().then(
      (list) => {
        const usable = (Array.isArray(list) ? list : []).filter((b) => typeof b.bookCount === "number");
        setBackups(usable);
        setChosen(usable[0]?.name ?? null);
      },
      (e) => {
        setBackups([]);
        setError(errorText(e));
      },
    );
  }, []);
  const pick = backups?.find((b) => b.name === chosen);
  const when = (b: Backup) => dateTime(b.createdAt, lang);
  const act = (run: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    run()
      .catch((e) => setError(errorText(e)))
      .finally(() => setBusy(false));
  };
  return (
    <div className="gate-card">
      <Sheet icon="alert" tone="warning" title={t("damaged.title")} sub={t("damaged.sub", { path: status.path ?? "" })}>
        {backups && backups.length > 0 ? (
          <div className="gate-backups">
            <h2 id="backup-label">{t("damaged.from")}</h2>
            <div role="radiogroup" aria-labelledby="backup-label" onKeyDown={radioGroupKeys(backups.map((b) => b.name), chosen, setChosen)}>
              {backups.map((b, i) => (
                <Radio
                  key={b.name}
                  checked={b.name === chosen}
                  onSelect={() => setChosen(b.name)}
                  label={
                    <span className="backup-row">
                      <span>{when(b)}</span>
                      {i === 0 ? <span className="badge tone-info">{t("damaged.latest")}</span> : null}
                      <span className="backup-facts">
                        {t("damaged.books", { n: b.bookCount })}
                        {b.sizeBytes !== undefined ? ` · ${sizeText(b.sizeBytes, lang)}` : ""}
                      </span>
                    </span>
                  }
                />
              ))}
            </div>
            {pick ? <p className="gate-note">{t("damaged.note", { date: when(pick) })}</p> : null}
          </div>
        ) : backups ? (
          <p className="gate-note">{t("damaged.none")}</p>
        ) : null}
        <div className="gate-choices">
          {pick ? (
            <KeyButton loading={busy} onClick={() => act(() => openAnswer(() => api.libraryBackupRestore(pick.name)))}>
              {t("damaged.restore", { date: when(pick) })}
            </KeyButton>
          ) : null}
          <Button onClick={() => act(() => api.appQuit())}>{t("damaged.quit")}</Button>
        </div>
        {error ? <InlineMessage tone="error" text={error} /> : null}
      </Sheet>
      <Passport rows={[[t("gate.folder"), status.path ?? ""]]} />
    </div>
  );
}
