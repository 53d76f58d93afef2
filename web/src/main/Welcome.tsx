// The welcome screen of a new, empty library, and the guide dialog that shows its pages again.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import dayArt from "../../images/welcome-day.webp";
import nightArt from "../../images/welcome-night.webp";
import { BrandImage, Button, Dialog, Icon, KeyButton, KeyCaps, Menu, QuietButton, cx, justClosedBy, useErrorToast, type MenuEntry } from "../kit";
import { LANGUAGES } from "../i18n/languages";
import { ensureLanguage } from "../i18n/instance";
import { libraryApi } from "../library/api";
import { markWelcomeDone } from "../library/gate";
import { libraryStatusStore } from "../runtime/libraryStatus";
import { openModalCount } from "../kit/Dialog";
import { prefsStore } from "../runtime/prefs";
import { DragStrip } from "../kit";
import { chromeKind, effectiveTheme, environment, themeOverride } from "../runtime/environment";
import { fallbackNames } from "./names";
import { openAnswer } from "./Gate";
import { changePref } from "./Sidebar";

const api = libraryApi;
const PAGES = ["zerez", "reader", "listen"] as const;
const PAGE_ICONS: Record<(typeof PAGES)[number], string[]> = { zerez: ["book", "folder", "series"], reader: ["reader", "send", "usb"], listen: ["open", "bookmark", "play"] };

function GuidePage({ page }: { page: (typeof PAGES)[number] }) {
  const { t } = useTranslation("library");
  return (
    <div className="guide-page">
      <div className="guide-art" aria-hidden="true">
        {PAGE_ICONS[page].map((icon, i) => (
          <span key={icon} className={`guide-tile tile-${i}`}>
            <Icon name={icon} size={20} />
          </span>
        ))}
      </div>
      <h2>{t(`onboarding.${page}.title`)}</h2>
      <p>{t(`onboarding.${page}.text`)}</p>
    </div>
  );
}

let languageCall = 0;

export function Welcome({ onDone }: { onDone: () => void }) {
  const { t } = useTranslation(["library", "app"]);
  const status = libraryStatusStore.use();
  const prefs = prefsStore.use();
  // Both stores are read on every render, so that the hook order never changes.
  const override = themeOverride.use();
  const systemTheme = environment.use((e) => e.theme);
  const dark = (override ?? systemTheme) === "dark";
  const modals = openModalCount.use();
  const errorToast = useErrorToast();
  const [step, setStep] = useState(0);
  const [seen, setSeen] = useState<Set<number>>(new Set([0]));
  const [busy, setBusy] = useState(false);
  const [langOpen, setLangOpen] = useState(false);
  const langRef = useRef<HTMLButtonElement>(null);
  const choicesRef = useRef<HTMLDivElement>(null);
  const path = status?.path ?? "";
  const go = (n: number) => {
    const s = Math.max(0, Math.min(3, n));
    setStep(s);
    setSeen((old) => new Set(old).add(s));
  };

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (busy || modals > 0 || langOpen || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      if ((e.target as Element).closest?.(".welcome-choices, input, textarea")) return;
      if (e.key === "ArrowRight") go(step + 1);
      else if (e.key === "ArrowLeft") go(step - 1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [step, busy, modals, langOpen]);

  useEffect(() => {
    if (step === 3) requestAnimationFrame(() => choicesRef.current?.querySelector<HTMLElement>(".is-primary")?.focus());
  }, [step]);

  const chooseLanguage = (language: (typeof prefs)["language"]) => {
    const mine = ++languageCall;
    changePref({ language }, () => api.prefsSetLanguage(language), errorToast);
    void ensureLanguage(language).then(() => {
      if (mine !== languageCall) return;
      api.librarySetFallbackNames(fallbackNames(language)).catch(() => {});
    });
  };

  const run = (action: () => Promise<unknown>) => {
    setBusy(true);
    action()
      .catch(errorToast)
      .finally(() => setBusy(false));
  };
  const choose = () =>
    run(async () => {
      const s = await openAnswer(() => api.libraryChooseFolder(fallbackNames()));
      if (!s || s.path === path) go(0);
    });

  const choices = [
    { id: "folder", title: t("welcome.folderChoice"), note: t("welcome.folderNote"), icon: "folder-open", run: () => run(() => api.libraryImportDialog(true)) },
    { id: "adopt", title: t("welcome.adopt"), note: t("welcome.adoptNote"), icon: "folder", run: choose },
    {
      id: "empty",
      title: t("welcome.empty"),
      note: t("welcome.emptyNote"),
      icon: "book",
      run: () => {
        markWelcomeDone(path);
        onDone();
      },
    },
  ];
  const onChoicesKey = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const all = Array.from(choicesRef.current?.querySelectorAll<HTMLElement>(".welcome-choice") ?? []);
    const i = all.indexOf(document.activeElement as HTMLElement);
    all[(i + (e.key === "ArrowDown" ? 1 : -1) + all.length) % all.length]?.focus();
  };

  const languages: MenuEntry[] = LANGUAGES.map((l) => ({
    id: l.code,
    label: <span lang={l.code}>{l.name}</span>,
    radio: true,
    checked: prefs.language === l.code,
    onSelect: () => chooseLanguage(l.code),
  }));
  const current = LANGUAGES.find((l) => l.code === prefs.language)?.name ?? "English";
  const labels = [...PAGES.map((p) => t(`onboarding.${p}.tab`)), t("welcome.start")];

  return (
    <div className="zb welcome sheet lamp" data-drag-region="">
      {chromeKind().kind !== "native" ? <DragStrip /> : null}
      <header className="welcome-head">
        <nav className="welcome-steps" aria-label={t("welcome.steps")}>
          {labels.map((label, i) => (
            <button key={label} type="button" className={cx("welcome-step", i === step && "is-current", seen.has(i) && i !== step && "is-done")} aria-current={i === step ? "step" : undefined} onClick={() => go(i)}>
              <span className="step-no">{seen.has(i) && i !== step ? <Icon name="check" /> : i + 1}</span>
              {label}
            </button>
          ))}
        </nav>
        <span className="toolbar-spacer" />
        <QuietButton
          ref={langRef}
          icon="type"
          aria-haspopup="menu"
          aria-expanded={langOpen}
          aria-label={`${t("welcome.language")}: ${current}`}
          onClick={() => {
            if (justClosedBy(langRef.current)) return;
            setLangOpen((o) => !o);
          }}
        >
          {current}
        </QuietButton>
        <Menu open={langOpen} anchor={langRef.current} trigger={langRef.current} align="end" label={t("welcome.language")} entries={languages} onClose={() => setLangOpen(false)} />
        {step < 3 ? <QuietButton onClick={() => go(3)}>{t("welcome.skip")}</QuietButton> : null}
      </header>
      <main className="welcome-body">
        {step < 3 ? (
          <GuidePage page={PAGES[step]} />
        ) : (
          <div className="welcome-start">
            <div className="welcome-art" aria-hidden="true" style={{ backgroundImage: `url(${dark || effectiveTheme() === "dark" ? nightArt : dayArt})` }} />
            <div className="welcome-intro">
              <BrandImage place="welcome" />
              <h1>{t("app:name")}</h1>
              <p>{t("welcome.lede")}</p>
            </div>
            <div className="welcome-choose">
              <h2 id="start-with">
                {t("welcome.startWith")}
                <span className="hint">
                  <KeyCaps combo="↑" /> <KeyCaps combo="↓" /> {t("welcome.keysMove")} · <KeyCaps combo="Enter" /> {t("welcome.keysChoose")}
                </span>
              </h2>
              <div className="welcome-choices" role="group" aria-labelledby="start-with" ref={choicesRef} onKeyDown={onChoicesKey}>
                {choices.map((c, i) => (
                  <button key={c.id} type="button" className={cx("welcome-choice", i === 0 && "is-primary")} aria-disabled={busy || undefined} onClick={() => !busy && c.run()}>
                    <Icon name={c.icon} size={20} />
                    <span className="choice-text">
                      <span className="choice-title">{c.title}</span>
                      <span className="choice-note">{c.note}</span>
                    </span>
                  </button>
                ))}
              </div>
              <div className="welcome-folder">
                <span className="hint">{t("welcome.folder")}</span>
                <code className="selectable" dir="auto">
                  {path}
                </code>
                <QuietButton onClick={choose}>{t("welcome.change")}</QuietButton>
              </div>
              <p className="hint">{t("welcome.dropHint")}</p>
              <dl className="passport">
                <div className="passport-row">
                  <dt>{t("welcome.where")}</dt>
                  <dd>{t("welcome.whereValue")}</dd>
                </div>
                <div className="passport-row">
                  <dt>{t("welcome.account")}</dt>
                  <dd>{t("welcome.accountValue")}</dd>
                </div>
                <div className="passport-row">
                  <dt>{t("welcome.internet")}</dt>
                  <dd>{t("welcome.internetValue")}</dd>
                </div>
              </dl>
            </div>
          </div>
        )}
      </main>
      {step < 3 ? (
        <footer className="welcome-foot">
          {step > 0 ? <Button onClick={() => go(step - 1)}>{t("welcome.back")}</Button> : <span />}
          <KeyButton onClick={() => go(step + 1)}>{step === 2 ? t("welcome.toStart") : t("welcome.next")}</KeyButton>
        </footer>
      ) : null}
    </div>
  );
}

export function GuideDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation(["library", "ui"]);
  const [page, setPage] = useState(0);
  const next = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (open) setPage(0);
  }, [open]);
  const onTabs = (e: KeyboardEvent) => {
    if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
    e.preventDefault();
    const n = (page + (e.key === "ArrowRight" ? 1 : -1) + PAGES.length) % PAGES.length;
    setPage(n);
    requestAnimationFrame(() => document.querySelector<HTMLElement>(`.guide-tabs [data-page="${n}"]`)?.focus());
  };
  return (
    <Dialog
      open={open}
      size="l"
      title={t("onboarding.guide")}
      onClose={onClose}
      closeLabel={t("ui:close")}
      initialFocus={() => next.current}
      footer={
        <>
          {page > 0 ? <Button onClick={() => setPage(page - 1)}>{t("welcome.back")}</Button> : null}
          {page < 2 ? (
            <KeyButton ref={next} onClick={() => setPage(page + 1)}>
              {t("welcome.next")}
            </KeyButton>
          ) : (
            <KeyButton onClick={onClose}>{t("onboarding.done")}</KeyButton>
          )}
        </>
      }
    >
      <div className="guide-tabs" role="tablist" onKeyDown={onTabs}>
        {PAGES.map((p, i) => (
          <button key={p} type="button" role="tab" data-page={i} aria-selected={i === page} tabIndex={i === page ? 0 : -1} className="guide-tab" onClick={() => setPage(i)}>
            <span className="step-no">{i + 1}.</span> {t(`onboarding.${p}.tab`)}
          </button>
        ))}
      </div>
      <div role="tabpanel">
        <GuidePage page={PAGES[page]} />
      </div>
    </Dialog>
  );
}
