import { platformKind, type PlatformKind } from "../runtime/environment";

const MAC_SYMBOLS: Record<string, string> = {
  Mod: "⌘",
  Shift: "⇧",
  Alt: "⌥",
  Enter: "↩",
  Backspace: "⌫",
  Delete: "⌫",
  Ctrl: "⌃",
  Space: "␣",
};

export function capText(part: string, platform: PlatformKind = platformKind): string {
  if (platform === "mac") return MAC_SYMBOLS[part] ?? part;
  if (part === "Mod") return "Ctrl";
  if (part === "Space") return "␣";
  return part;
}

export function KeyCaps({
  combo,
  pressed,
  words,
  spoken,
  platform = platformKind,
}: {
  combo: string;
  pressed?: boolean;
  words?: Record<string, string>;
  spoken?: boolean;
  platform?: PlatformKind;
}) {
  const parts = combo.split("+");
  const texts = parts.map((p) => words?.[p] ?? capText(p, platform));
  return (
    <>
      <span className="caps" aria-hidden="true">
        {texts.map((text, i) => (
          <kbd key={i} className={i === 0 && pressed ? "cap is-pressed" : "cap"}>
            {text}
          </kbd>
        ))}
      </span>
      {spoken ? <span className="sr-only">{texts.join("+")}</span> : null}
    </>
  );
}

export function ariaShortcut(combo: string, platform: PlatformKind = platformKind): string {
  return combo
    .split("+")
    .map((p) => (p === "Mod" ? (platform === "mac" ? "Meta" : "Control") : p))
    .join("+");
}

const PUNCTUATION: Record<string, string> = {
  ",": "Comma",
  ".": "Period",
  "/": "Slash",
  ";": "Semicolon",
  "'": "Quote",
  "[": "BracketLeft",
  "]": "BracketRight",
  "\\": "Backslash",
  "`": "Backquote",
  "-": "Minus",
  "=": "Equal",
};

type KeyLike = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

const nonAscii = (key: string) => key.length === 1 && key.charCodeAt(0) > 127;

function keyMatches(want: string, event: KeyLike, platform: PlatformKind): boolean {
  if (/^[a-z]$/i.test(want)) {
    if (event.key.toLowerCase() === want.toLowerCase()) return true;
    return nonAscii(event.key) && event.code === `Key${want.toUpperCase()}`;
  }
  if (/^[0-9]$/.test(want)) return event.key === want || event.code === `Digit${want}`;
  if (want in PUNCTUATION) return event.key === want || (nonAscii(event.key) && event.code === PUNCTUATION[want]);
  if (event.key === want) return true;
  return platform === "mac" && want === "Delete" && event.key === "Backspace";
}

export function matchShortcut(combo: string, event: KeyLike, platform: PlatformKind = platformKind): boolean {
  const parts = combo.split("+");
  const key = parts[parts.length - 1];
  const mods = new Set(parts.slice(0, -1));
  if (!keyMatches(key, event, platform)) return false;
  const primary = platform === "mac" ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  if (mods.has("Mod") !== primary) return false;
  if (mods.has("Shift") !== event.shiftKey) return false;
  if (mods.has("Alt") !== event.altKey) return false;
  return true;
}
