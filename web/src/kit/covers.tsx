import { useLayoutEffect, useRef, useState } from "react";
import { cx } from "./classes";
import { coverQueue } from "./coverQueue";

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;
const CLOTHS = 8;

export function clothFor(title: string): number {
  let hash = FNV_OFFSET;
  for (const ch of title.normalize("NFC")) {
    hash ^= ch.codePointAt(0)!;
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return (hash % CLOTHS) + 1;
}

// One segmenter for every placeholder: making one costs tens of microseconds.
let graphemes: Intl.Segmenter | null | undefined;

/** The first grapheme after leading characters that are neither letters nor digits. */
export function coverInitial(title: string): string {
  const rest = title.replace(/^[^\p{L}\p{N}]+/u, "");
  if (rest === "") return "";
  if (graphemes === undefined) graphemes = typeof Intl.Segmenter === "function" ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;
  const segmenter = graphemes;
  if (segmenter) return segmenter.segment(rest)[Symbol.iterator]().next().value?.segment ?? "";
  return String.fromCodePoint(rest.codePointAt(0)!);
}

export function PlaceholderCover({ title, author, cloth, className }: { title: string; author?: string; cloth?: number; className?: string }) {
  const n = cloth ?? clothFor(title);
  return (
    <div
      className={cx("cover ph-cover", n === 4 && "light", className)}
      role="img"
      aria-label={title}
      style={{ "--cloth": `var(--zb-cloth-${n})` } as React.CSSProperties}
    >
      <span className="ph-initial" aria-hidden="true">
        {coverInitial(title)}
      </span>
      <span className="ph-rule" aria-hidden="true" />
      <span className="ph-title" dir="auto" aria-hidden="true">
        {title}
      </span>
      {author ? (
        <span className="ph-author" dir="auto" aria-hidden="true">
          {author}
        </span>
      ) : null}
    </div>
  );
}

const LOADED_MAX = 1000;
const FAILED_MAX = 2000;
const loaded = new Set<string>();
const failed = new Set<string>();
let failedVersion = 0;
const versionListeners = new Set<() => void>();

function remember(set: Set<string>, max: number, source: string) {
  set.delete(source);
  set.add(source);
  while (set.size > max) set.delete(set.values().next().value!);
}

/** Forgets one failed cover source, or all of them. */
export function forgetFailedCovers(source?: string): void {
  if (source === undefined) failed.clear();
  else failed.delete(source);
  failedVersion += 1;
  for (const l of [...versionListeners]) l();
}

export const coverMemory = { loaded, failed };

export function CoverImage({
  source,
  title,
  author,
  whole,
  lazy,
  stayed,
  className,
}: {
  source?: string | null;
  title: string;
  author?: string;
  whole?: boolean;
  lazy?: boolean;
  /** Asked when the cover joins the queue: whether its card's place already stayed on screen. */
  stayed?: () => boolean;
  className?: string;
}) {
  const [, setTick] = useState(0);
  const [ready, setReady] = useState(() => !!source && loaded.has(source));
  // A list's cover waits for its turn in the cover queue unless its picture is known. It joins
  // as its card is drawn, so that a picture due at once starts in the card's own frame.
  const [startedFor, setStartedFor] = useState<string | null>(null);
  const settle = useRef<(() => void) | null>(null);
  useLayoutEffect(() => {
    if (!lazy || !source || loaded.has(source) || failed.has(source)) return;
    let done = false;
    const leave = coverQueue.wait(() => setStartedFor(source), stayed?.() ?? false);
    const end = () => {
      if (done) return;
      done = true;
      leave();
    };
    settle.current = end;
    return end;
  }, [source, lazy]);
  if (!source || failed.has(source)) {
    return <PlaceholderCover title={title} author={author} className={className} />;
  }
  const known = loaded.has(source);
  const started = !lazy || known || startedFor === source;
  return (
    <div className={cx("cover cover-frame", whole && "is-whole", className)} data-ready={ready || known ? "" : undefined}>
      {started ? (
        <img
          src={source}
          alt={title}
          draggable={false}
          decoding="async"
          onLoad={() => {
            remember(loaded, LOADED_MAX, source);
            settle.current?.();
            setReady(true);
          }}
          onError={() => {
            loaded.delete(source);
            remember(failed, FAILED_MAX, source);
            settle.current?.();
            setTick((n) => n + 1);
          }}
        />
      ) : null}
    </div>
  );
}

export const failedCoversVersion = () => failedVersion;
