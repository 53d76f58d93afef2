#!/usr/bin/env python3
"""End-to-end checks of the main window's book list in the real program under X.

The program starts with a fresh data folder and a few EPUB files on its command line;
the checks follow the gate, the imported books, search, a filter, facets, every sort,
selection and the change events against what the back end answers.

Run by CTest under Xvfb: e2e_library.py <zolvabooks binary>
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import CALL, Driver  # noqa: E402

BINARY = None
WAIT = 60  # seconds; CI machines are slow and shared

SYSTEM_EPUBS = [
    "/usr/share/doc/live-manual/epub/live-manual.en.epub",
    "/usr/share/doc/live-manual/epub/live-manual.de.epub",
    "/usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub",
]

# The commands the list needs, with harmless arguments.
NEEDED = [
    ("library_status", {}),
    ("zerez_window", {"query": {}, "offset": 0, "limit": 1}),
    ("zerez_facets", {"kind": "book"}),
    ("zerez_selection_count", {"selection": {"query": {}, "all": False, "include": [], "exclude": []}}),
    # The list follows the import of the books given at start through its status and announcements.
    ("library_import_status", {}),
]

# Answers of a command the program does not have yet.
MISSING = ("not available yet", "unknown command", "not allowed by ACL")


def png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_epub(path, title, author, language, rgb):
    """A small EPUB 3 with a cover picture, enough for the metadata reader."""
    opf = f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="id">urn:uuid:{abs(hash(title)):032x}</dc:identifier>
    <dc:title>{title}</dc:title><dc:creator>{author}</dc:creator><dc:language>{language}</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
    <meta name="cover" content="cover"/>
  </metadata>
  <manifest>
    <item id="cover" href="cover.png" media-type="image/png" properties="cover-image"/>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine><itemref idref="c1"/></spine>
</package>"""
    page = ('<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
            'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>{0}</title></head><body>{1}</body></html>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" '
                   'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile '
                   'full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
        z.writestr("OEBPS/content.opf", opf)
        z.writestr("OEBPS/nav.xhtml", page.format(title, '<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>'))
        z.writestr("OEBPS/c1.xhtml", page.format(title, f"<h1>{title}</h1><p>Chapter one.</p>"))
        z.writestr("OEBPS/cover.png", png(120, 180, rgb))


# Page-side recording of every command call and of the change events, installed once.
RECORDER = """
const done = arguments[0];
if (!window.__e2e) {
  window.__e2e = {calls: [], events: []};
  const real = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    const u = String(url);
    if (!u.startsWith('ipc://localhost/')) return real(url, init);
    const name = decodeURIComponent(u.slice('ipc://localhost/'.length));
    const entry = {name, args: null, status: null, body: null, at: performance.now()};
    try { entry.args = JSON.parse(init && init.body || 'null'); } catch (e) {}
    window.__e2e.calls.push(entry);
    const r = await real(url, init);
    r.clone().text().then(t => { entry.status = r.status; entry.body = t; });
    return r;
  };
  const bridge = window.__zbShell;
  const previous = bridge.dispatch;
  bridge.dispatch = (event, payload, target) => {
    if (event === 'zerez-changed') window.__e2e.events.push(payload);
    if (previous) previous(event, payload, target);
  };
}
done(true);
"""

SHOWN_IDS = """
const done = arguments[0];
const cards = [...document.querySelectorAll('.book[data-book]')];
cards.sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index));
done(cards.map(c => Number(c.dataset.book)));
"""

LAST_WINDOW = """
const done = arguments[0];
const calls = window.__e2e.calls.filter(c => c.name === 'zerez_window' && c.status === 200 && c.args && c.args.offset === 0);
const c = calls[calls.length - 1];
done(c ? {args: c.args, answer: JSON.parse(c.body), n: calls.length} : null);
"""


class BookList(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="zb-e2e-list-")
        books = os.path.join(cls.home, "books")
        os.makedirs(books)
        cls.paths = []
        for src in SYSTEM_EPUBS:
            if os.path.exists(src):
                cls.paths.append(shutil.copy(src, books))
        made = os.path.join(books, "a-small-red-book.epub")
        make_epub(made, "A Small Red Book", "Ada Quill", "en", (200, 40, 40))
        cls.paths.append(made)
        cls.later = os.path.join(books, "zz-later.epub")
        make_epub(cls.later, "Zebra Crossing Notes", "Bo Strand", "fr", (40, 90, 200))
        cls.env = dict(os.environ, HOME=cls.home, ZOLVABOOKS_DATA_DIR=os.path.join(cls.home, "data"),
                       ZOLVABOOKS_INSTANCE_NAME="e2e-list-" + str(os.getpid()), XDG_RUNTIME_DIR=cls.home)
        cls.driver = Driver(BINARY, cls.env, cls.paths)
        cls.skip_reason = None
        try:
            cls.wait_for(cls, "window.__zbShell && document.readyState === 'complete'")
            cls.driver.script(RECORDER)
            for name, args in NEEDED:
                r = cls.driver.script(CALL, name, args)
                if r.get("status") != 200 and any(m in (r.get("body") or "") for m in MISSING):
                    cls.skip_reason = f"the back end has no {name} yet: " + r["body"]
                    break
        except Exception:
            cls.driver.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def setUp(self):
        if self.skip_reason:
            self.skipTest(self.skip_reason)

    # ---- helpers

    def js(self, source, *args):
        return self.driver.script(source, *args)

    def wait_for(self, predicate, timeout=WAIT, what=None):
        """Polls a script expression in the page until it is truthy; answers its value."""
        end = time.monotonic() + timeout
        value = None
        while time.monotonic() < end:
            value = self.driver.script(f"arguments[0]((() => {{ try {{ return {predicate}; }} catch (e) {{ return null; }} }})())")
            if value:
                return value
            time.sleep(0.2)
        raise AssertionError(f"timed out waiting for {what or predicate} (last: {value!r})")

    def call(self, name, args):
        r = self.js(CALL, name, args)
        self.assertEqual(r.get("status"), 200, f"{name}: {r}")
        return json.loads(r["body"]) if r["body"] else None

    def element(self, css):
        d = self.driver
        r = d.call("POST", f"/session/{d.session}/element", {"using": "css selector", "value": css})
        return r["value"]["element-6066-11e4-a52e-4f735466cecf"]

    def click(self, css):
        d = self.driver
        d.call("POST", f"/session/{d.session}/element/{self.element(css)}/click", {})

    def type_into(self, css, text):
        d = self.driver
        d.call("POST", f"/session/{d.session}/element/{self.element(css)}/value", {"text": text})

    def keys(self, *chords):
        """Each chord is a list of keys pressed together, in order, then released."""
        actions = []
        for chord in chords:
            actions += [{"type": "keyDown", "value": k} for k in chord]
            actions += [{"type": "keyUp", "value": k} for k in reversed(chord)]
        d = self.driver
        d.call("POST", f"/session/{d.session}/actions", {"actions": [{"type": "key", "id": "kb", "actions": actions}]})
        d.call("DELETE", f"/session/{d.session}/actions")

    def click_with_ctrl(self, css):
        d = self.driver
        el = self.element(css)
        pointer = [{"type": "pointerMove", "origin": {"element-6066-11e4-a52e-4f735466cecf": el}, "x": 0, "y": 0},
                   {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        # Ctrl stays down until the tick after the button is released: within one
        # tick the key source is dispatched before the pointer.
        keys = [{"type": "keyDown", "value": CTRL}] + [{"type": "pause"}] * 3 + [{"type": "keyUp", "value": CTRL}]
        d.call("POST", f"/session/{d.session}/actions", {"actions": [
            {"type": "key", "id": "kb", "actions": keys + [{"type": "pause"}]},
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
             "actions": [{"type": "pause"}] + pointer + [{"type": "pause"}] * 2},
        ]})
        d.call("DELETE", f"/session/{d.session}/actions")

    def settled_window(self, previous_n=0):
        """The newest first-page answer the list asked for, once the list shows it."""
        last = {}

        def check():
            w = self.js(LAST_WINDOW)
            if not w or w["n"] <= previous_n:
                return None
            shown = self.js(SHOWN_IDS)
            want = [r["id"] for r in w["answer"]["rows"]][: len(shown) or 1]
            last["w"], last["shown"] = w, shown
            return w if shown == want and len(shown) == min(w["answer"]["count"], len(w["answer"]["rows"])) else None

        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            got = check()
            if got:
                return got
            time.sleep(0.2)
        raise AssertionError(f"the list never showed the back end's answer: {last}")

    def windows_asked(self):
        return self.js("arguments[0](window.__e2e.calls.filter(c => c.name === 'zerez_window').length)")

    # ---- the checks, in order: they share one running program

    def test_1_gate_gives_way_to_the_library_with_the_imported_books(self):
        status = self.call("library_status", {})
        self.assertIn(status["phase"], ("open", "opening"))
        want = len(self.paths)
        self.wait_for(f"document.querySelectorAll('.book[data-book]').length === {want}", what=f"{want} books in the list (books imported after the list was read come with zerez-changed)")
        self.assertFalse(self.js("arguments[0](!!document.querySelector('.gate, .library-gate'))"))
        answer = self.call("zerez_window", {"query": {"kind": "book", "trash": False, "filters": [], "sort": "title", "reverse": False},
                                            "offset": 0, "limit": 200})
        self.assertEqual(answer["count"], want)
        titles = sorted(r["title"] for r in answer["rows"])
        self.assertIn("A Small Red Book", titles)

    def test_2_covers_come_from_the_cover_scheme(self):
        rows = self.call("zerez_window", {"query": {}, "offset": 0, "limit": 200})["rows"]
        red = next(r for r in rows if r["title"] == "A Small Red Book")
        self.assertTrue(red.get("cover"), red)
        src = self.wait_for(f"document.querySelector('.book[data-book=\"{red['id']}\"] .cover-frame[data-ready] img')?.getAttribute('src')",
                            what="the red book's cover drawn")
        self.assertTrue(src.startswith("zbcover://"), src)
        # Every row with a cover key asks the scheme for it.
        srcs = self.js("arguments[0]([...document.querySelectorAll('.book[data-book] img')].map(i => i.getAttribute('src')))")
        self.assertTrue(srcs and all(s.startswith("zbcover://") for s in srcs), srcs)

    def test_3_search_filter_and_facets_follow_the_back_end(self):
        n = self.windows_asked()
        self.click("input[type='search']")
        self.type_into("input[type='search']", "packaging")
        w = self.settled_window(n)
        self.assertEqual(w["args"]["query"].get("search"), "packaging")
        shown = self.js(SHOWN_IDS)
        expected = self.call("zerez_window", {"query": w["args"]["query"], "offset": 0, "limit": 200})
        self.assertEqual(shown, [r["id"] for r in expected["rows"]])
        if any("ubuntu-packaging" in p for p in self.paths):
            self.assertGreaterEqual(len(shown), 1)
        self.keys([ESCAPE])
        self.wait_for(f"document.querySelectorAll('.book[data-book]').length === {len(self.paths)}", what="the whole list back")

        facets = self.call("zerez_facets", {"kind": "book"})
        self.assertEqual(facets["totals"]["all"], len(self.paths))
        languages = {v["value"]: v["count"] for v in facets["languages"]}
        self.assertIn("en", languages)
        n = self.windows_asked()
        self.click(".filter-button")
        self.wait_for("document.querySelector('.filter-popover .filter-tab[data-kind=\"language\"]')", what="the filter's language tab")
        self.click(".filter-popover .filter-tab[data-kind='language']")
        counts = self.wait_for("(() => { const v = [...document.querySelectorAll('.filter-popover .filter-value')]"
                               ".map(e => e.querySelector('.filter-count')?.textContent); return v.length ? v : null; })()",
                               what="language values with counts")
        self.assertEqual(sorted(int(c.replace(",", "")) for c in counts), sorted(languages.values()))
        self.js("""const done = arguments[0];
            const boxes = [...document.querySelectorAll('.filter-popover .filter-list [role=checkbox]')];
            boxes[0].click(); done(boxes.length);""")
        w = self.settled_window(n)
        filters = w["args"]["query"]["filters"]
        self.assertEqual(len(filters), 1)
        self.assertEqual(filters[0]["kind"], "language")
        self.assertEqual(len(self.js(SHOWN_IDS)), languages[filters[0]["value"]])
        self.keys([ESCAPE])
        n = self.windows_asked()
        self.js("""const done = arguments[0];
            const b = [...document.querySelectorAll('button')].find(b => (b.getAttribute('aria-label') || '').startsWith('Remove filter'));
            if (b) b.click(); done(!!b);""")
        w = self.settled_window(n)
        self.assertEqual(w["args"]["query"]["filters"], [])

    def test_4_every_sort_shows_the_back_end_order(self):
        for key, label in [("author", "Author"), ("added", "Date added"), ("last_read", "Last read"), ("series", "Series"),
                           ("custom", "Custom order"), ("title", "Title")]:
            with self.subTest(sort=key):
                n = self.windows_asked()
                self.js("""const done = arguments[0];
                    const b = [...document.querySelectorAll('button.scope-tool[aria-haspopup=menu]')].find(b => b.textContent.startsWith('Sort'));
                    b.click(); done(true);""")
                self.wait_for("document.querySelector('[role=menuitemradio]')", what="the sort menu")
                self.js("""const [label, done] = arguments;
                    const item = [...document.querySelectorAll('[role=menuitemradio]')].find(e => e.textContent.trim() === label);
                    item.click(); done(true);""", label)
                w = self.settled_window(n)
                self.assertEqual(w["args"]["query"]["sort"], key)
                expected = self.call("zerez_window", {"query": w["args"]["query"], "offset": 0, "limit": 200})
                self.assertEqual(self.js(SHOWN_IDS), [r["id"] for r in expected["rows"]])

    def test_5_selecting_all_with_exclusions(self):
        self.click(".book[data-index='0']")
        self.wait_for("document.querySelector('.status-line')?.textContent.startsWith('1 selected')", what="one selected")
        self.keys([CTRL, "a"])
        total = len(self.paths)
        self.wait_for(f"document.querySelector('.status-line')?.textContent.startsWith('{total} selected (all in this filter)')",
                      what="all selected")
        self.click_with_ctrl(".book[data-index='1']")
        self.wait_for(f"document.querySelector('.status-line')?.textContent.startsWith('{total - 1} selected (all in this filter)')",
                      what="all but one selected")
        left_out = self.js("arguments[0](Number(document.querySelector(\".book[data-index='1']\").dataset.book))")
        self.assertEqual(self.js("arguments[0](document.querySelector(\".book[data-index='1']\").getAttribute('aria-selected'))"), "false")
        query = self.js(LAST_WINDOW)["args"]["query"]
        count = self.call("zerez_selection_count", {"selection": {"query": query, "all": True, "include": [], "exclude": [left_out]}})
        self.assertEqual(count, total - 1)
        self.keys([ESCAPE])

    def test_6_added_books_are_offered_as_new_and_a_gap_rereads(self):
        emit = lambda s: self.call("plugin:event|emit", {"event": "zerez-changed", "payload": {"seq": s, "changes": []}})
        last_seq = lambda: self.js("arguments[0]((window.__e2e.events.filter(e => typeof e.seq === 'number').pop() || {seq: 0}).seq)")
        self.js("""const done = arguments[0];
            window.__e2e.markers = [];
            new MutationObserver(() => { const m = document.querySelector('.new-marker');
              if (m) window.__e2e.markers.push(m.textContent); }).observe(document.body, {subtree: true, childList: true, characterData: true});
            done(true);""")
        before = len(self.js("arguments[0](window.__e2e.events)"))
        # A second start hands the file over to the running program, which imports it.
        subprocess.run([BINARY, self.later], env=self.env, timeout=WAIT, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        total = len(self.paths) + 1
        added = self.wait_for(f"window.__e2e.events.slice({before}).find(e => e.changes && e.changes.some(c => c.kind === 'added'))",
                              what="a zerez-changed event with the added book")
        self.assertTrue(all(c["kind"] == "added" for c in added["changes"]), added)
        self.wait_for("window.__e2e.markers.some(t => /^1 new · Show/.test(t))", what="the “1 new · Show” marker")
        self.wait_for(f"document.querySelectorAll('.book[data-book]').length === {total}", what="the new book in the list")

        # A gap in the sequence rereads the list at once.
        n = self.windows_asked()
        emit(last_seq() + 5)
        self.wait_for(f"window.__e2e.calls.filter(c => c.name === 'zerez_window').length > {n}", timeout=10,
                      what="a reread after the gap")


CTRL = "\uE009"
ESCAPE = "\uE00C"

if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
