#!/usr/bin/env python3
"""End-to-end window state and menu keys: the main window comes back where the user left it; Ctrl+R and Ctrl+Shift+H.

Usage: e2e_window_state.py PATH_TO_HALVIX [unittest options]; as root it runs itself inside support/netns-run.
No window manager runs under Xvfb, so a window's X geometry is its inner size and outer position.
"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import e2e  # noqa: E402

APP_URL = "https://app.halvix.cloud/"
SECOND_URL = "https://app.halvix.cloud/second"
TITLE = "Halvix"
STATE_FILE = ".window-state.json"


def state_text(width, height, x, y, prev_x, prev_y):
    """The file as the window-state service writes it for the one window "main" (no newline at the end)."""
    members = [("width", width), ("height", height), ("x", x), ("y", y), ("prev_x", prev_x), ("prev_y", prev_y),
               ("maximized", "false"), ("visible", "true"), ("decorated", "true"), ("fullscreen", "false")]
    body = ",\n".join('    "%s": %s' % (name, value) for name, value in members)
    return '{\n  "main": {\n%s\n  }\n}' % body


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, capture_output=True, timeout=30)


class WindowStateTest(unittest.TestCase):
    def setUp(self):
        self.env = e2e.fresh_env(self.id().rsplit(".", 1)[-1])
        self.folder = e2e.config_dir(self.env)
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, ".first-run-done"), "wb") as f:
            f.write(b"1")  # straight to the web app
        self.log = e2e.ServerLog()
        self.x11 = e2e.X11()
        self.program = None

    def tearDown(self):
        if self.program is not None and self.program.wait(0) is None:
            self.program.kill()
        self.x11.close()

    def start(self):
        self.since = time.time()
        self.program = e2e.Program([e2e.PROGRAM], self.env, "halvix")
        self.start_page = self.wait_load(APP_URL, self.since)
        window = self.x11.wait_window(TITLE, timeout=20)
        self.assertIsNotNone(window, "no window titled %r: %s" % (TITLE, self.x11.windows()))
        return window

    def context(self):
        requests = ["%s%s" % (r["host"], r["path"]) for r in self.log.requests(self.since)]
        reports = ["%s %s" % (r["event"], r["href"]) for r in self.log.reports(self.since)]
        return "\nrequests: %s\nreports: %s\nstderr:\n%s" % (requests, reports, self.program.stderr()[-3000:])

    def wait_load(self, href, since):
        report = self.log.wait_report(since, "load", href, timeout=30)
        self.assertIsNotNone(report, "no load report from %s%s" % (href, self.context()))
        return report

    def geometry(self, window_id):
        found = [w for w in self.x11.windows() if w["id"] == window_id]
        return (found[0]["x"], found[0]["y"], found[0]["width"], found[0]["height"]) if found else None

    def close(self, window):
        self.x11.request_close(window)
        self.assertEqual(self.program.wait(30), 0, "exit status after closing the window" + self.context())

    def focus_page(self, window):
        """A click on an empty part of the page, so that typed keys reach the window."""
        # No --sync: it waits for pointer motion, and there is none when the pointer already rests there.
        xdotool("mousemove", window["x"] + window["width"] // 2, window["y"] + window["height"] - 40, "click", 1)

    def test_size_and_position_are_saved_on_close_and_restored(self):
        window = self.start()
        self.assertEqual((window["width"], window["height"]), (1440, 900))
        before = (window["x"], window["y"])
        xdotool("windowsize", window["id"], 1200, 760)
        xdotool("windowmove", window["id"], 130, 95)
        self.assertTrue(e2e.wait_until(lambda: self.geometry(window["id"]) == (130, 95, 1200, 760), 10),
                        "window at %s" % (self.geometry(window["id"]),))
        self.close(window)

        with open(os.path.join(self.folder, STATE_FILE), "rb") as f:
            saved = f.read().decode("utf-8")
        self.assertEqual(saved, state_text(1200, 760, 130, 95, *before))

        window = self.start()
        self.assertTrue(e2e.wait_until(lambda: self.geometry(window["id"]) == (130, 95, 1200, 760), 10),
                        "restored window at %s" % (self.geometry(window["id"]),))
        # The page fills what the menu bar leaves of the restored width.
        self.assertEqual(self.start_page["data"]["inner"][0], 1200)
        self.close(window)

    def test_reload_and_home_keys(self):
        window = self.start()
        self.focus_page(window)

        pressed = time.time()
        xdotool("key", "--clearmodifiers", "ctrl+r")
        self.wait_load(APP_URL, pressed)
        self.assertEqual(len(self.log.requests(self.since, "app.halvix.cloud", "/")), 2, self.context())

        e2e.click(window, self.start_page, "second")
        self.wait_load(SECOND_URL, pressed)
        pressed = time.time()
        xdotool("key", "--clearmodifiers", "ctrl+shift+h")
        self.wait_load(APP_URL, pressed)
        self.assertEqual([r["path"] for r in self.log.requests(pressed, "app.halvix.cloud")
                          if not r["path"].startswith("/__")], ["/"], self.context())
        self.close(window)


if __name__ == "__main__":
    e2e.main()
