#!/usr/bin/env python3
"""End-to-end page bridge: what pages of the web app and local pages get when they call the host.

Usage: e2e_bridge.py PATH_TO_HALVIX PATH_TO_HALVIX_PLACEHOLDER_EDITION [unittest options]; as root it runs
itself inside support/netns-run. The second program is the test build whose window "main" opens a local
check page (tests/bridge/bridge-check.html) instead of the web app.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import e2e  # noqa: E402

BRIDGE_PAGE = "https://app.halvix.cloud/bridge.html"
CHECK_PAGE = "halvix://localhost/bridge-check.html"
WRONG_KEY_LINE = "page command dropped: the request carries a wrong invoke key"
PLACEHOLDER = None  # the test edition's binary


class BridgeTest(e2e.ShellTestCase):
    def start_web_app(self, query=""):
        """The real program on the web app, its start page sending it on to the bridge page."""
        self.mark_run_before()  # not the first run: window "main" opens the web app itself
        extra = os.path.join(os.environ["HALVIX_E2E_EXTRA_ROOT"], "app.halvix.cloud")
        os.makedirs(extra, exist_ok=True)
        with open(os.path.join(extra, "index.html"), "w", encoding="utf-8") as f:
            f.write('<!doctype html><script>location.replace("/bridge.html%s")</script>\n' % query)
        self.start()

    def test_web_app_page_is_refused(self):
        self.start_web_app()
        load = self.wait_report("load", BRIDGE_PAGE)
        data = self.wait_report("bridge", BRIDGE_PAGE)["data"]
        self.assertTrue(data.get("hasBridge"), data)
        self.assertEqual(data.get("status"), {"err": "Command orv_update_status not allowed by ACL"})
        self.assertEqual(data.get("listen"), {"err": "Command plugin:event|listen not allowed by ACL"})
        self.assertEqual(data.get("deep"), {"err": "Command orv_update_status not allowed by ACL"})
        self.assertEqual(data.get("tooLong"), {"err": "Command orv_update_status not allowed by ACL"})
        self.assertEqual(data.get("emitTooLong"), {"err": "Command plugin:event|emit not allowed by ACL"})

        # A new-window link to an app page: the link interceptor keeps inside links, the opener's click script
        # takes the click and its command is refused, so nothing happens at all.
        calls_before = len(e2e.xdg_open_calls())
        window = self.wait_window()
        e2e.click(window, load, "blank-inside")
        self.wait_report("click", BRIDGE_PAGE)
        time.sleep(3)
        self.assertEqual(self.log.reports(self.since, "load", "https://app.halvix.cloud/second"), [], self.context())
        self.assertEqual(len(e2e.xdg_open_calls()), calls_before)
        self.assertEqual([w["name"] for w in self.display.windows() if w["name"] == e2e.TITLE], [e2e.TITLE])
        self.close_cleanly()

    def test_wrong_key_gets_no_answer(self):
        self.start_web_app("?badkey=1")
        href = BRIDGE_PAGE + "?badkey=1"
        data = self.wait_report("bridge", href)["data"]
        # The page's own call after the bad message is answered; the bad message only leaves its line.
        self.assertEqual(data.get("status"), {"err": "Command orv_update_status not allowed by ACL"})
        lines = [line for line in self.program.stderr().splitlines() if line == WRONG_KEY_LINE]
        self.assertEqual(len(lines), 1, self.context())
        self.close_cleanly()
        self.assertEqual(self.program.stderr().count(WRONG_KEY_LINE), 1)

    def test_local_page_of_placeholder_edition(self):
        self.start([PLACEHOLDER], "halvix-placeholder-edition")
        load = self.wait_report("load", CHECK_PAGE)
        data = self.wait_report("bridge-check", CHECK_PAGE)["data"]
        self.assertEqual(data.get("status"), {"ok": {"state": "none", "version": None}}, data)
        self.assertTrue(data.get("hasBridge"))
        self.assertFalse(data.get("replaced"))
        self.assertEqual(data.get("members"), ["invoke", "listen", "unlisten"])
        self.assertEqual(data.get("title"), {"ok": e2e.TITLE})
        self.assertEqual(data.get("setTitle"), {"err": "Command plugin:window|set_title not allowed by ACL"})
        self.assertEqual(data.get("tray"), {"err": "plugin tray not found"})
        self.assertEqual(data.get("unknown"), {"err": "Command x not found"})
        self.assertEqual(data.get("fetch"), {"err": "url not allowed on the configured scope: https://app.halvix.cloud/"})
        # An address in the scope reaches the client in the network module, loaded for it; the test network
        # knows no such host.
        self.assertEqual(data.get("fetchInScope"),
                         {"err": "Couldn't resolve host name: Could not resolve host: app.tavrinplanner.com"})
        # Deny entries of the test edition's scope hold for a path too long for them to judge (the page writes
        # "<long>" for its 17 KiB id), and nothing is requested; an address whose path the entry rules out is
        # fetched with a query as long (the server has no such file).
        denied = "https://app.halvix.cloud/scope-check/users/%s/delete"
        refusal = "url not allowed on the configured scope: "
        self.assertEqual(data.get("scopeShort"), {"err": refusal + denied % "7"})
        self.assertEqual(data.get("scopeLong"), {"err": refusal + denied % "<long>"})
        self.assertEqual(data.get("scopeRedirect"), {"err": refusal + denied % "<long>"})
        self.assertEqual(data.get("scopeAllowed"), {"status": 404})
        self.assertEqual([r["path"][:80] for r in self.log.requests(self.since)
                          if r["path"].endswith("/delete")], [])
        self.assertIn("ok", data.get("listen", {}), data)
        self.assertEqual(data.get("emit"), {"ok": None})
        self.assertEqual(data.get("heard"), {"state": "test"})
        self.assertEqual(data.get("deep"),
                         {"err": "Command plugin:event|emit refused: its message nests deeper than 64 levels"})
        self.assertEqual(data.get("wide"), {"ok": None})
        self.assertEqual(data.get("tooLong"),
                         {"err": "Command plugin:event|emit refused: its message is longer than 4194304 bytes"})
        status = {"ok": {"state": "none", "version": None}}
        expected = {
            "orv_update_status": status,
            "x": {"err": "Command x not found"},
            "plugin:nothing|here": {"err": "Command plugin:nothing|here not allowed by ACL"},
            "plugin:tray|new": {"err": "plugin tray not found"},
        }
        self.assertEqual(data.get("limits"), {c: {"deep": a, "tooLong": a} for c, a in expected.items()}, data)

        # The opener's click script hands an https link meant for a new window to the system browser; a tel
        # link lies outside the opener's scope.
        window = self.wait_window()
        e2e.click(window, load, "tel")
        e2e.click(window, load, "outside")
        calls = e2e.wait_until(lambda: [c for c in e2e.xdg_open_calls() if c == ["https://example.org/from-local"]],
                               20)
        self.assertTrue(calls, "xdg-open calls: %s%s" % (e2e.xdg_open_calls(), self.context()))
        self.assertEqual([c for c in e2e.xdg_open_calls() if c and c[0].startswith("tel:")], [])
        self.close_cleanly()


if __name__ == "__main__":
    # Inside the namespace the second program comes out of the arguments before e2e.main() reads the first.
    if os.environ.get("HALVIX_E2E_NS") == "1":
        if len(sys.argv) < 3 or sys.argv[2].startswith("-"):
            print("usage: %s PROGRAM PLACEHOLDER_PROGRAM [unittest options]" % sys.argv[0], file=sys.stderr)
            sys.exit(2)
        PLACEHOLDER = os.path.abspath(sys.argv.pop(2))
    e2e.main()
