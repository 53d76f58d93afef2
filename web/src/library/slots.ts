// Drawn rows on a fixed set of slots: a row scrolling in takes over the element of a row
// scrolling out, so that scrolling moves elements instead of adding and removing them
// (removing a positioned row makes WebKit repaint far more than the row).

/** The row index each slot shows for the drawn rows first..last, or null for an idle slot. */
export function slotRows(first: number, last: number, slots: number): (number | null)[] {
  const out: (number | null)[] = new Array(Math.max(0, slots)).fill(null);
  if (slots <= 0) return out;
  for (let i = Math.max(0, first); i <= last && i - first < slots; i++) out[i % slots] = i;
  return out;
}
