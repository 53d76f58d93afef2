import { ICONS, GLYPHS, type Part } from "./iconPaths";
import { cx } from "./classes";

export const ICON_NAMES = Object.keys(ICONS);
export const GLYPH_NAMES = Object.keys(GLYPHS);
export type IconName = keyof typeof ICONS;

export const isGlyph = (name: unknown): name is string => typeof name === "string" && GLYPH_NAMES.includes(name);

function drawPart(part: Part, i: number) {
  if (typeof part === "string") return <path key={i} d={part} />;
  if ("d" in part) return <path key={i} d={part.d} className={`m${part.m}`} />;
  const [cx_, cy, r] = part.circle;
  return (
    <circle key={i} cx={cx_} cy={cy} r={r} className={part.m ? `m${part.m}` : undefined} fill={part.fill ? "currentColor" : undefined} />
  );
}

export function Icon({ name, size, className }: { name: string; size?: number; className?: string }) {
  const parts = ICONS[name];
  if (!parts) return null;
  const grid = name === "ribbon" ? 24 : 16;
  return (
    <svg
      className={cx("i", size !== undefined && `s${size}`, className)}
      viewBox={`0 0 ${grid} ${grid}`}
      data-grid={grid}
      data-icon={name}
      aria-hidden="true"
      focusable="false"
    >
      {parts.map(drawPart)}
    </svg>
  );
}

export function Glyph({ name, className }: { name: string; className?: string }) {
  const paths = GLYPHS[name];
  if (!paths) return null;
  return (
    <svg className={cx("glyph", className)} viewBox="0 0 16 16" data-grid="16" aria-hidden="true" focusable="false">
      {paths.map((d, i) => (
        <path key={i} d={d} />
      ))}
    </svg>
  );
}
