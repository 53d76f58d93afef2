#!/usr/bin/env python3
"""Scrolling the main window's book list over a large library, in the real program.

Run by hand under X (or xvfb-run), not by CTest:

    xvfb-run -a -s "-screen 0 1600x1000x24" python3 bench/ui/scroll.py <zolvabooks> <library folder> [grid|shelf|list]

The library folder is an existing library, for example the 100 000-book one that the
query benchmark generates and keeps with ZB_QUERY_BENCH_DIR=<dir> (<dir>/lib100000).
Its books have no pictures; give them covers first (on a copy, if the bare one is wanted
too) with `zb_bench_cover_fill <library folder>`, built beside the other benchmarks, so that
the jumps wait for real thumbnails made and drawn rather than for placeholders.
The script opens it, scrolls the list from top to bottom and back at a steady speed and
reports the frame gaps (requestAnimationFrame deltas); then it jumps to places not seen
yet and reports how long until every card on screen has its rows and its cover settled
(the picture drawn, or the placeholder when the library has no picture for the book).

At the trip's speed (ZB_SCROLL_PX, 3000 px a frame) the list draws the cards as their
empty frames, so the trip measures those; "framesWithCards" says how many frames had a
drawn card on screen. A second leg then scrolls at ZB_READ_PX (300 px a frame) for
ZB_READ_FRAMES frames, where the cards are drawn in full and their covers load, and
reports its gaps as "readLeg".
"""
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "tests"))
from e2e import CALL, Driver  # noqa: E402

SCROLL = """
const [pxPerFrame, done] = arguments;
const box = document.querySelector('.book-list');
const gaps = [];
const capMs = 45000; // per direction, so that a slow machine still ends
let last = performance.now();
let dir = 1, legStart = last, reached = 0, withCards = 0;
box.scrollTop = 0;
function frame(now) {
  gaps.push(now - last);
  if (box.querySelector('.book[data-book]')) withCards++;
  last = now;
  const max = box.scrollHeight - box.clientHeight;
  box.scrollTop = Math.max(0, Math.min(max, box.scrollTop + dir * pxPerFrame));
  if (dir === 1 && (box.scrollTop >= max - 1 || now - legStart > capMs)) { dir = -1; reached = box.scrollTop / max; legStart = now; }
  else if (dir === -1 && (box.scrollTop <= 0 || now - legStart > capMs)) {
    const g = gaps.slice(2).sort((a, b) => a - b);
    // Where the slow frames fell: their frame numbers, so that a gap at the turn or the
    // start can be told from one in the middle of the run.
    const slow = gaps.map((x, i) => [i, Math.round(x)]).slice(2).filter(([, x]) => x > 50);
    return done({frames: gaps.length, withCards, height: box.scrollHeight, reached, longest: g[g.length - 1], slow,
                 p99: g[Math.max(0, Math.floor(g.length * 0.99) - 1)], median: g[Math.floor(g.length / 2)], over50: g.filter(x => x > 50).length});
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame((now) => { last = now; requestAnimationFrame(frame); });
"""

# Scrolls down from a fraction of the list at a speed where cards are drawn in full.
READ = """
const [fraction, pxPerFrame, count, done] = arguments;
const box = document.querySelector('.book-list');
box.scrollTop = Math.floor((box.scrollHeight - box.clientHeight) * fraction);
const gaps = [];
let last = 0, n = 0, withCards = 0;
setTimeout(() => requestAnimationFrame((t0) => { last = t0; requestAnimationFrame(function frame(now) {
  gaps.push(now - last); last = now;
  if (box.querySelector('.book[data-book]')) withCards++;
  box.scrollTop = box.scrollTop + pxPerFrame;
  if (++n < count) return requestAnimationFrame(frame);
  const g = gaps.slice(2).sort((a, b) => a - b);
  done({frames: gaps.length, withCards, longest: g[g.length - 1], median: g[Math.floor(g.length / 2)],
        p99: g[Math.max(0, Math.floor(g.length * 0.99) - 1)], over50: g.filter(x => x > 50).length});
}); }), 1500);
"""

# Jumps to a fraction of the list and times until every card on screen is drawn with a
# settled cover: its frame carries data-ready, or the placeholder stands in.
JUMP = """
const [fraction, done] = arguments;
const box = document.querySelector('.book-list');
const start = performance.now();
box.scrollTop = Math.floor((box.scrollHeight - box.clientHeight) * fraction);
let rowsAt = null;
function settled() {
  const top = box.getBoundingClientRect().top, bottom = box.getBoundingClientRect().bottom;
  const cards = [...box.querySelectorAll('.book')].filter(c => {
    const r = c.getBoundingClientRect(); return r.bottom > top && r.top < bottom; });
  if (!cards.length || cards.some(c => !c.dataset.book)) return false;
  if (rowsAt === null) rowsAt = performance.now() - start;
  return cards.every(c => c.querySelector('.cover-frame[data-ready], .ph-cover'));
}
function poll() {
  if (settled()) return done({rows: rowsAt, covers: performance.now() - start});
  if (performance.now() - start > 20000) return done({rows: rowsAt, covers: null});
  requestAnimationFrame(poll);
}
requestAnimationFrame(poll);
"""


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    binary, folder = sys.argv[1], os.path.abspath(sys.argv[2])
    mode = sys.argv[3] if len(sys.argv) > 3 else "grid"
    px = int(os.environ.get("ZB_SCROLL_PX", "3000"))
    home = tempfile.mkdtemp(prefix="zb-bench-scroll-")
    env = dict(os.environ, HOME=home, ZOLVABOOKS_DATA_DIR=os.path.join(home, "data"),
               ZOLVABOOKS_INSTANCE_NAME="bench-scroll-" + str(os.getpid()), XDG_RUNTIME_DIR=home)
    d = Driver(binary, env)
    try:
        wait = lambda expr, t=120: wait_for(d, expr, t)
        wait("window.__zbShell && document.readyState === 'complete'")
        d.call("POST", f"/session/{d.session}/window/rect", {"width": 1440, "height": 900})
        # The window's own start may still hold the library gate for a moment.
        for _ in range(60):
            r = d.script(CALL, "library_open", {"path": folder, "mode": "normal", "setup": "none", "names": None, "keepInOrder": None})
            if r.get("status") == 200 or '"conflict"' not in str(r.get("body")):
                break
            time.sleep(0.5)
        if r.get("status") != 200:
            raise SystemExit(f"library_open: {r}")
        count = wait("(() => { const t = document.querySelector('.scope-count')?.textContent || '';"
                     " const n = Number(t.replace(/[^0-9]/g, '')); return n > 1000 ? n : null; })()")
        set_mode(d, mode)
        wait("document.querySelector('.book[data-book]')")
        time.sleep(2)
        trip = d.script(SCROLL, px, timeout=900)
        jumps = [d.script(JUMP, f, timeout=60) for f in (0.137, 0.52, 0.903, 0.31, 0.77, 0.05, 0.64)]
        read_px = int(os.environ.get("ZB_READ_PX", "300"))
        read = d.script(READ, 0.4, read_px, int(os.environ.get("ZB_READ_FRAMES", "600")), timeout=900)
        covers = [j["covers"] for j in jumps if j["covers"] is not None]
        rows = [j["rows"] for j in jumps if j["rows"] is not None]
        print(json.dumps({
            "books": count, "mode": mode, "pxPerFrame": px, "frames": trip["frames"], "listHeight": trip["height"], "reachedDown": round(trip["reached"], 3),
            "longestGapMs": round(trip["longest"], 1), "p99GapMs": round(trip["p99"], 1),
            "medianGapMs": round(trip["median"], 1), "gapsOver50ms": trip["over50"], "slowFrames": trip["slow"],
            "framesWithCards": trip["withCards"],
            "readLeg": {"pxPerFrame": read_px, "frames": read["frames"], "framesWithCards": read["withCards"],
                        "longestGapMs": round(read["longest"], 1), "medianGapMs": round(read["median"], 1),
                        "p99GapMs": round(read["p99"], 1), "gapsOver50ms": read["over50"]},
            "jumpRowsMs": [round(v) for v in rows], "jumpCoversMs": [round(v) for v in covers],
            "coversUnsettled": sum(1 for j in jumps if j["covers"] is None),
        }, indent=2))
    finally:
        d.close()
        shutil.rmtree(home, ignore_errors=True)
    return 0


def wait_for(d, expr, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = d.script(f"arguments[0]((() => {{ try {{ return {expr}; }} catch (e) {{ return null; }} }})())")
        if v:
            return v
        time.sleep(0.3)
    raise SystemExit(f"timed out waiting for {expr}")


def set_mode(d, mode):
    d.script("""const done = arguments[0];
        document.querySelector('button[aria-label="View and cover size"]').click(); done(true);""")
    wait_for(d, "document.querySelector('.view-options [role=radio], .view-options button')", 20)
    label = {"grid": "Covers", "shelf": "Shelf", "list": "List"}[mode]
    d.script("""const [label, done] = arguments;
        const b = [...document.querySelectorAll('.view-options button, .view-options [role=radio]')].find(e => e.textContent.trim() === label);
        b.click(); done(true);""", label)
    # The options stay open until told, and an open popover follows every scroll step of the list.
    d.script("""const done = arguments[0];
        document.querySelector('.view-options').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); done(true);""")
    wait_for(d, "!document.querySelector('.view-options')", 20)


if __name__ == "__main__":
    sys.exit(main())
