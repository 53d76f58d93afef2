#!/usr/bin/env python3
"""End-to-end checks of the real program under X, driven by WebKitWebDriver.

Run by CTest under Xvfb: e2e.py <zolvabooks binary>
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

BINARY = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, binary, env, args=()):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        for _ in range(100):
            try:
                self.call("GET", "/status")
                break
            except OSError:
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", *args]}}}}
        self.session = self.call("POST", "/session", caps)["value"]["sessionId"]

    def call(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read()[:500]}")

    def script(self, source, *args, timeout=30):
        """Runs an async script; the last argument given to it is its callback."""
        if timeout > 30:
            self.call("POST", f"/session/{self.session}/timeouts", {"script": timeout * 1000})
        r = self.call("POST", f"/session/{self.session}/execute/async", {"script": source, "args": list(args)}, timeout=timeout + 5)
        return r["value"]

    def close(self):
        try:
            self.call("DELETE", f"/session/{self.session}", timeout=10)
        except Exception:
            pass
        self.proc.terminate()
        self.proc.wait(timeout=10)


CALL = """
const [name, args, done] = arguments;
fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST', headers: {'content-type': 'application/json'},
      body: JSON.stringify(args)})
  .then(async r => done({status: r.status, type: r.headers.get('content-type'), body: await r.text()}))
  .catch(e => done({error: String(e)}));
"""


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="zb-e2e-")
        env = dict(os.environ, HOME=cls.home, ZOLVABOOKS_DATA_DIR=os.path.join(cls.home, "data"),
                   ZOLVABOOKS_INSTANCE_NAME="e2e-" + str(os.getpid()), XDG_RUNTIME_DIR=cls.home)
        cls.driver = Driver(BINARY, env)

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def call(self, name, args=None):
        return self.driver.script(CALL, name, args if args is not None else {})

    def test_page_is_the_packed_main_page_with_its_policy(self):
        info = self.driver.script("""
            const done = arguments[0];
            done({url: location.href, title: document.title, shell: window.__zbShell && window.__zbShell.label,
                  csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content || null});
        """)
        self.assertEqual(info["url"], "zolva://localhost/index.html")
        self.assertEqual(info["title"], "Zolva Dediv")
        self.assertEqual(info["shell"], "main")
        # An inline style element is refused by the page's own policy.
        applied = self.driver.script("""
            const done = arguments[0];
            const s = document.createElement('style'); s.textContent = 'body{outline:7px solid red}';
            document.head.appendChild(s);
            setTimeout(() => done(getComputedStyle(document.body).outlineWidth), 50);
        """)
        self.assertNotEqual(applied, "7px")

    def test_command_round_trip(self):
        r = self.call("get_app_info")
        self.assertEqual(r["status"], 200, r)
        body = json.loads(r["body"])
        self.assertEqual(body["os"], "linux")
        self.assertEqual(body["version"], "2.4.0")
        self.assertTrue(r["body"].startswith('{"version":'))
        self.assertEqual(len(body["bookFormats"]), 28)

    def test_refusals(self):
        cases = [
            ("settings_get", {}, 400, "Command settings_get not allowed by ACL"),
            ("reader_session", {}, 400, "Command reader_session not allowed by ACL"),
            ("no_such_command", {}, 400, "Command no_such_command not allowed by ACL"),
            ("plugin:dialog|open", {}, 400, "Command plugin:dialog|open not allowed by ACL"),
        ]
        for name, args, status, text in cases:
            r = self.call(name, args)
            self.assertEqual((r["status"], r["body"]), (status, text), name)

    def test_router_answers_with_the_error_record(self):
        r = self.call("tidy_ask", {})
        self.assertEqual(r["status"], 400)
        self.assertTrue(r["type"].startswith("application/json"), r)
        self.assertEqual(json.loads(r["body"]), {"code": "internal", "message": "tidy_ask is not available yet"})
        # Arguments that are not JSON are refused before any command runs.
        bad = self.driver.script("""
            const done = arguments[0];
            fetch('ipc://localhost/get_app_info', {method: 'POST', headers: {'content-type': 'application/json'},
                  body: '{"a":1,"a":2}'}).then(async r => done({status: r.status, body: await r.text()}));
        """)
        self.assertEqual(bad["status"], 400)
        self.assertTrue(bad["body"].startswith("command get_app_info has arguments that are not JSON"), bad)

    def test_event_delivered_to_a_listener(self):
        got = self.driver.script("""
            const done = arguments[0];
            const post = (name, args) => fetch('ipc://localhost/' + encodeURIComponent(name),
                {method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args)});
            const previous = window.__zbShell.dispatch;
            window.__zbShell.dispatch = (event, payload, target) => {
                if (event === 'zb-e2e') { window.__zbShell.dispatch = previous; done({event, payload, target}); }
                else if (previous) previous(event, payload, target);
            };
            post('plugin:event|listen', {event: 'zb-e2e'})
              .then(() => post('plugin:event|emit', {event: 'zb-e2e', payload: {n: 1}}));
        """)
        self.assertEqual(got, {"event": "zb-e2e", "payload": {"n": 1}, "target": None})


class SettingsWindow(unittest.TestCase):
    """The settings window opened from the main window, driven as its own browsing context."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="zb-e2e-settings-")
        env = dict(os.environ, HOME=cls.home, ZOLVABOOKS_DATA_DIR=os.path.join(cls.home, "data"),
                   ZOLVABOOKS_INSTANCE_NAME="e2e-settings-" + str(os.getpid()), XDG_RUNTIME_DIR=cls.home)
        cls.driver = Driver(BINARY, env)
        d = cls.driver
        cls.main = d.call("GET", f"/session/{d.session}/window")["value"]
        r = d.script(CALL, "settings_window_open", {"title": "Settings", "section": None})
        assert r["status"] == 200, r
        for _ in range(50):
            handles = d.call("GET", f"/session/{d.session}/window/handles")["value"]
            others = [h for h in handles if h != cls.main]
            if others:
                cls.settings = others[0]
                break
            time.sleep(0.1)
        else:
            raise AssertionError("the settings window did not open")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def switch(self, handle):
        d = self.driver
        d.call("POST", f"/session/{d.session}/window", {"handle": handle})

    def test_settings_page_and_its_commands(self):
        self.switch(self.settings)
        where = self.driver.script("arguments[0]([location.href, window.__zbShell.label, document.title])")
        self.assertEqual(where, ["zolva://localhost/settings.html", "settings", "Settings"])
        r = self.driver.script(CALL, "settings_get", {})
        self.assertEqual(r["status"], 200, r)
        self.assertEqual(json.loads(r["body"])["os"], "linux")
        for name in ("library_status", "app_quit", "get_app_info"):
            r = self.driver.script(CALL, name, {})
            self.assertEqual(r["body"], f"Command {name} not allowed by ACL")
        self.switch(self.main)
        r = self.driver.script(CALL, "settings_get", {})
        self.assertEqual(r["body"], "Command settings_get not allowed by ACL")

    def test_preference_change_reaches_both_windows(self):
        listen = """
            const done = arguments[0];
            window.__zbSeen = [];
            const previous = window.__zbShell.dispatch;
            window.__zbShell.dispatch = (event, payload, target) => {
                if (event === 'settings-changed') window.__zbSeen.push(payload.theme);
                if (previous) previous(event, payload, target);
            };
            fetch('ipc://localhost/plugin%3Aevent%7Clisten', {method: 'POST', headers: {'content-type': 'application/json'},
                  body: JSON.stringify({event: 'settings-changed'})}).then(() => done(true));
        """
        for h in (self.settings, self.main):
            self.switch(h)
            self.driver.script(listen)
        r = self.driver.script(CALL, "prefs_set_theme", {"theme": "dark"})
        self.assertEqual(r["status"], 200, r)
        for h in (self.main, self.settings):
            self.switch(h)
            seen = None
            for _ in range(50):
                seen = self.driver.script("arguments[0](window.__zbSeen)")
                if seen:
                    break
                time.sleep(0.1)
            self.assertEqual(seen, ["dark"])
        self.switch(self.main)


DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")


def can_drag():
    if not os.path.exists("/usr/bin/python3"):
        return False
    probe = "import ctypes, gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; ctypes.cdll.LoadLibrary('libXtst.so.6')"
    return subprocess.run(["/usr/bin/python3", "-c", probe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class FileDrag(unittest.TestCase):
    """Files dragged from another program over the main window reach its page as reports."""

    @classmethod
    def setUpClass(cls):
        if not can_drag():
            raise unittest.SkipTest("no GTK for Python or no XTest to drag files with")
        cls.home = tempfile.mkdtemp(prefix="zb-e2e-drag-")
        env = dict(os.environ, HOME=cls.home, ZOLVABOOKS_DATA_DIR=os.path.join(cls.home, "data"),
                   ZOLVABOOKS_INSTANCE_NAME="e2e-drag-" + str(os.getpid()), XDG_RUNTIME_DIR=cls.home)
        cls.env = env
        cls.driver = Driver(BINARY, env)

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def drag(self, how):
        d = self.driver
        d.script("""
            const done = arguments[0];
            window.__zbDrags = [];
            if (!window.__zbDragHook) {
                window.__zbDragHook = true;
                const previous = window.__zbShell.dispatch;
                window.__zbShell.dispatch = (event, payload, target) => {
                    if (event === 'zb://drag-files') window.__zbDrags.push({...payload, target});
                    if (previous) previous(event, payload, target);
                };
            }
            fetch('ipc://localhost/plugin%3Aevent%7Clisten', {method: 'POST', headers: {'content-type': 'application/json'},
                  body: JSON.stringify({event: 'zb://drag-files'})}).then(() => done(true));
        """)
        rect = d.call("GET", f"/session/{d.session}/window/rect")["value"]
        x, y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
        subprocess.run(["/usr/bin/python3", DRAG_SOURCE, str(x), str(y), how, "file:///tmp/zb%20one.epub", "file:///tmp/two.pdf"],
                       env=self.env, timeout=60, check=True)
        time.sleep(0.5)
        return d.script("arguments[0](window.__zbDrags)")

    def test_drag_over_and_drop(self):
        for how in ("leave", "drop"):
            with self.subTest(how=how):
                seen = self.drag(how)
                kinds = [s["kind"] for s in seen]
                self.assertGreaterEqual(len(kinds), 3, seen)
                self.assertEqual(kinds[0], "enter")
                self.assertEqual(kinds[-1], how)
                self.assertTrue(set(kinds[1:-1]) <= {"over"}, kinds)
                self.assertTrue(all(s["paths"] == ["/tmp/zb one.epub", "/tmp/two.pdf"] and s["target"] == "main" for s in seen), seen[0])
                # The pointer is reported where it is, inside the page.
                last = seen[-1]
                self.assertTrue(0 < last["x"] < 1200 and 0 < last["y"] < 800, last)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
