import { useEffect, useRef, useState } from "react";
import { environment } from "../runtime/environment";

export function readDuration(token: string, fallback: number): number {
  if (typeof document === "undefined") return fallback;
  const text = getComputedStyle(document.documentElement).getPropertyValue(token).trim();
  const n = parseFloat(text);
  if (!Number.isFinite(n)) return fallback;
  return text.endsWith("ms") ? n : n * 1000;
}

export function reducedMotion(): boolean {
  const attr = document.documentElement.getAttribute("data-motion");
  if (attr) return attr === "reduced";
  return environment.get().reducedMotion;
}

export function motionWait(token: string, fallback: number): number {
  return reducedMotion() ? 0 : readDuration(token, fallback);
}

export function usePresence(open: boolean, exitToken: string, fallback: number): { mounted: boolean; leaving: boolean } {
  const [state, setState] = useState({ mounted: open, leaving: false });
  useEffect(() => {
    if (open) {
      setState({ mounted: true, leaving: false });
      return;
    }
    setState((s) => (s.mounted ? { mounted: true, leaving: true } : s));
    const wait = motionWait(exitToken, fallback);
    const timer = setTimeout(() => setState({ mounted: false, leaving: false }), wait);
    return () => clearTimeout(timer);
  }, [open, exitToken, fallback]);
  return open ? { mounted: true, leaving: false } : state;
}

export function useWaitFlag(active: boolean, immediate = false): boolean {
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (!active || immediate) {
      setLate(false);
      return;
    }
    const timer = setTimeout(() => setLate(true), readDuration("--zb-wait-delay", 500));
    return () => clearTimeout(timer);
  }, [active, immediate]);
  return active && (immediate || late);
}

export function useLastDefined<T>(value: T | null | undefined): T | null | undefined {
  const last = useRef(value);
  if (value !== null && value !== undefined) last.current = value;
  return value ?? last.current;
}

export function offsetWithin(el: HTMLElement, ancestor: HTMLElement): { x: number; y: number; w: number; h: number } {
  let x = 0;
  let y = 0;
  let node: HTMLElement | null = el;
  while (node && node !== ancestor) {
    x += node.offsetLeft;
    y += node.offsetTop;
    const parent = node.offsetParent as HTMLElement | null;
    if (parent && parent !== ancestor) {
      x += parent.clientLeft;
      y += parent.clientTop;
    }
    node = parent;
  }
  return { x: Math.round(x), y: Math.round(y), w: Math.round(el.offsetWidth), h: Math.round(el.offsetHeight) };
}
