#!/usr/bin/env python3
"""End-to-end start-up: the real program opens the web app (or the first-run page) in window "main" and quits cleanly.

Usage: e2e_startup.py PATH_TO_HALVIX [unittest options]; as root it runs itself inside support/netns-run.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import e2e  # noqa: E402

APP_URL = "https://app.halvix.cloud/"
FIRST_RUN_QUERY = "utm_source=desktop&utm_campaign=hlv-desktop&utm_medium=mac"
FIRST_RUN_URL = "https://halvix.cloud/quiz?" + FIRST_RUN_QUERY
TITLE = "Halvix"
MARKER = ".first-run-done"


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.env = e2e.fresh_env(self.id().rsplit(".", 1)[-1])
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

    def context(self):
        """What a failure message needs: the program's stderr and what the server saw."""
        requests = ["%s %s%s?%s" % (r["method"], r["host"], r["path"], r["query"])
                    for r in self.log.requests(self.since)]
        return "\nrequests since start: %s\nstderr:\n%s" % (requests, self.program.stderr()[-4000:])

    def wait_loaded(self, href):
        e2e.wait_until(lambda: self.log.reports(self.since, "load", href) or self.program.wait(0) is not None, 60)
        reports = self.log.reports(self.since, "load", href)
        self.assertTrue(reports, "no load report from %s (exit status %s)%s" % (href, self.program.wait(0),
                                                                                self.context()))
        return reports[0]

    def main_window(self):
        window = self.x11.wait_window(TITLE, timeout=20)
        self.assertIsNotNone(window, "no window titled %r: %s" % (TITLE, self.x11.windows()))
        return window

    def close_cleanly(self, window):
        tree = self.program.tree()
        self.x11.request_close(window)
        status = self.program.wait(30)
        self.assertEqual(status, 0, "exit status after closing the window" + self.context())
        def remaining():
            return [pid for pid in tree if e2e.alive(pid)]
        e2e.wait_until(lambda: not remaining(), 15)
        self.assertEqual(remaining(), [], "processes left behind")

    def test_startup(self):
        folder = e2e.config_dir(self.env)
        os.makedirs(folder)
        with open(os.path.join(folder, MARKER), "wb") as f:
            f.write(b"1")
        self.start()

        report = self.wait_loaded(APP_URL)
        self.assertTrue(self.log.requests(self.since, "app.halvix.cloud", "/"), self.context())
        self.assertFalse(self.log.requests(self.since, "halvix.cloud"), "first-run page opened despite the marker")

        window = self.main_window()
        self.assertEqual((window["width"], window["height"]), (1440, 900))
        # Only the web view's part of the window counts (a menu bar above it has colours of its own): the page
        # reported its viewport size, and the view fills the window's bottom left.
        width, height = report["data"]["inner"]
        page = dict(window, y=window["y"] + window["height"] - height, width=width, height=height)
        shot = os.path.join(self.env["HALVIX_E2E_RUN"], "startup.png")
        # Painting follows the load event; give it a moment before calling the page blank.
        painted = e2e.wait_until(lambda: e2e.colour_count(e2e.screenshot(shot), page) > 1, 20, 0.5)
        self.assertTrue(painted, "page area %s is a single colour (screenshot %s; HALVIX_E2E_KEEP=1 keeps it)"
                        % (page, shot))

        self.close_cleanly(window)

    def test_first_run(self):
        self.start()
        self.wait_loaded(FIRST_RUN_URL)
        quiz = self.log.requests(self.since, "halvix.cloud", "/quiz")
        self.assertEqual([r["query"] for r in quiz], [FIRST_RUN_QUERY], self.context())
        self.assertEqual(self.log.reports(self.since, "load", APP_URL), [], "app page loaded on the first run")
        with open(os.path.join(e2e.config_dir(self.env), MARKER), "rb") as f:
            self.assertEqual(f.read(), b"1")
        self.close_cleanly(self.main_window())

        # The next start of the same user opens the web app itself.
        self.start()
        self.wait_loaded(APP_URL)
        self.assertEqual(self.log.requests(self.since, "halvix.cloud"), [], "first-run page opened twice")
        self.close_cleanly(self.main_window())


if __name__ == "__main__":
    e2e.main()
