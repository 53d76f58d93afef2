#!/usr/bin/env python3
"""The built front end in demo mode in WebKitGTK's MiniBrowser, the engine of the real
window, without the program: for pictures of the views and for scrolling figures of the
front end alone (demo rows cost nothing to fetch).

Run by hand under X (or xvfb-run):

    xvfb-run -a -s "-screen 0 1600x1000x24" python3 bench/ui/webkit_demo.py shots <out folder>
    xvfb-run -a -s "-screen 0 1600x1000x24" python3 bench/ui/webkit_demo.py scroll [grid|shelf|list]

It serves web/dist with scripts/serve.mjs (node), so build the front end first.
"""
import base64
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests"))
sys.path.insert(0, HERE)
from e2e import Driver  # noqa: E402
from scroll import SCROLL, JUMP, wait_for  # noqa: E402

WEB = os.path.join(HERE, "..", "..", "web")
MINIBROWSER = os.environ.get("ZB_MINIBROWSER", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")

SERVE = """
import { startServer } from './scripts/serve.mjs';
const { origin } = await startServer(process.cwd() + '/dist');
console.log(origin);
"""


def open_demo(d, origin, query, theme, mode):
    d.call("POST", f"/session/{d.session}/url", {"url": origin + "/"})
    entries = {"zolvabooks.prefs": json.dumps({"theme": theme}),
               "zolvabooks.library.modes": json.dumps({"demo-library:book": mode})}
    d.script("const [e, done] = arguments; localStorage.clear(); for (const k in e) localStorage.setItem(k, e[k]); done(1);", entries)
    d.call("POST", f"/session/{d.session}/url", {"url": origin + "/" + query})
    wait_for(d, "document.querySelector('.book[data-book], .tree-row')", 60)


def main():
    server = subprocess.Popen(["node", "--input-type=module", "-e", SERVE], cwd=WEB, stdout=subprocess.PIPE, text=True)
    origin = server.stdout.readline().strip()
    d = Driver(MINIBROWSER, dict(os.environ))
    try:
        d.call("POST", f"/session/{d.session}/window/rect", {"width": 1280, "height": 800})
        if sys.argv[1] == "shots":
            out = sys.argv[2]
            os.makedirs(out, exist_ok=True)
            for theme in ("light", "dark"):
                for mode in ("grid", "shelf", "list", "tree"):
                    open_demo(d, origin, "", theme, mode)
                    time.sleep(1.5)
                    png = d.call("GET", f"/session/{d.session}/screenshot")["value"]
                    with open(os.path.join(out, f"demo-{mode}-{theme}.png"), "wb") as f:
                        f.write(base64.b64decode(png))
                    print("shot", mode, theme)
        else:
            mode = sys.argv[2] if len(sys.argv) > 2 else "grid"
            d.call("POST", f"/session/{d.session}/window/rect", {"width": 1440, "height": 900})
            open_demo(d, origin, "?demo-library=big", "light", mode)
            wait_for(d, "/\\d{2,3},\\d{3}/.test(document.querySelector('.scope-count')?.textContent || '')", 60)
            time.sleep(1)
            px = int(os.environ.get("ZB_SCROLL_PX", "3000"))
            trip = d.script(SCROLL, px, timeout=900)
            jumps = [d.script(JUMP, f, timeout=60) for f in (0.137, 0.52, 0.903, 0.31, 0.77)]
            print(json.dumps({"mode": mode, "pxPerFrame": px, "frames": trip["frames"], "listHeight": trip["height"], "reachedDown": round(trip["reached"], 3),
                              "longestGapMs": round(trip["longest"], 1), "p99GapMs": round(trip["p99"], 1),
                              "medianGapMs": round(trip["median"], 1), "gapsOver50ms": trip["over50"],
                              "jumpRowsMs": [j["rows"] and round(j["rows"]) for j in jumps],
                              "jumpCoversMs": [j["covers"] and round(j["covers"]) for j in jumps]}, indent=2))
    finally:
        d.close()
        server.terminate()


if __name__ == "__main__":
    main()
