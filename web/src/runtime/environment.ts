import { createStore } from "./store";

export type PlatformKind = "mac" | "windows" | "other";
export type ChromeKind = { kind: "win-caption"; inset: 138 } | { kind: "mac-lights"; inset: 78 } | { kind: "native"; inset: 0 };

export function detectPlatform(platform: string, userAgent: string): PlatformKind {
  const text = platform || userAgent;
  if (/Mac|iPhone|iPad/.test(text)) return "mac";
  if (/Win/.test(text)) return "windows";
  return "other";
}

export const platformKind: PlatformKind =
  typeof navigator === "undefined" ? "other" : detectPlatform(navigator.platform ?? "", navigator.userAgent ?? "");

export function chromeKind(platform: PlatformKind = platformKind, custom = true): ChromeKind {
  if (custom && platform === "windows") return { kind: "win-caption", inset: 138 };
  if (custom && platform === "mac") return { kind: "mac-lights", inset: 78 };
  return { kind: "native", inset: 0 };
}

export type EnvironmentState = { theme: "light" | "dark"; reducedMotion: boolean; reducedTransparency: boolean };

const QUERIES = {
  theme: "(prefers-color-scheme: dark)",
  reducedMotion: "(prefers-reduced-motion: reduce)",
  reducedTransparency: "(prefers-reduced-transparency: reduce)",
} as const;

function matches(query: string): boolean {
  try {
    return typeof window !== "undefined" && !!window.matchMedia && window.matchMedia(query).matches;
  } catch {
    return false;
  }
}

function readEnvironment(): EnvironmentState {
  return {
    theme: matches(QUERIES.theme) ? "dark" : "light",
    reducedMotion: matches(QUERIES.reducedMotion),
    reducedTransparency: matches(QUERIES.reducedTransparency),
  };
}

export const environment = createStore<EnvironmentState>(readEnvironment());
/** The page-wide theme override of the preferences: null follows the system. */
export const themeOverride = createStore<"light" | "dark" | null>(null);

export function effectiveTheme(): "light" | "dark" {
  return themeOverride.get() ?? environment.get().theme;
}

function writeRootAttributes(): void {
  const root = document.documentElement;
  const env = environment.get();
  root.setAttribute("data-theme", effectiveTheme());
  root.setAttribute("data-motion", env.reducedMotion ? "reduced" : "full");
  root.setAttribute("data-transparency", env.reducedTransparency ? "reduced" : "full");
  root.setAttribute("data-os", platformKind);
}

let started = false;

/** Once per page (main and settings): root attributes that follow the system and the override. */
export function startEnvironment(install: () => void = () => {}): void {
  if (started) return;
  started = true;
  install();
  writeRootAttributes();
  environment.subscribe(writeRootAttributes);
  themeOverride.subscribe(writeRootAttributes);
  for (const query of Object.values(QUERIES)) {
    try {
      window.matchMedia(query).addEventListener("change", () => {
        const next = readEnvironment();
        const now = environment.get();
        if (
          next.theme !== now.theme ||
          next.reducedMotion !== now.reducedMotion ||
          next.reducedTransparency !== now.reducedTransparency
        ) {
          environment.set(next);
        }
      });
    } catch {
      /* no media queries: the first reading stays */
    }
  }
}
