#!/usr/bin/env python3
"""End-to-end navigation: link clicks in the web app, sign-in popups and the user agent, in the real program.

Usage: e2e_navigation.py PATH_TO_HALVIX [unittest options]; as root it runs itself inside the e2e support's
netns-run (local HTTPS server for the test hosts, Xvfb, a recording xdg-open).
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "support"))
import e2e  # noqa: E402

POPUP_TITLE = "Sign in"
SAFARI_UA = ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
             "Version/18.5 Safari/605.1.15")


class NavigationTest(e2e.ShellTestCase):
    def setUp(self):
        super().setUp()
        self.mark_run_before()  # straight to the web app
        self.hand_offs_before = len(e2e.xdg_open_calls())
        self.window = self.start_app()

    def new_hand_offs(self):
        return e2e.xdg_open_calls()[self.hand_offs_before:]

    def click(self, element_id, modifiers=()):
        """A real mouse click in the middle of the start page's element (boxes from its load report)."""
        e2e.click(self.window, self.start_page, element_id, modifiers=modifiers)

    def settle(self, seconds=1.5):
        time.sleep(seconds)

    def test_main_window_presents_safari(self):
        self.assertEqual(self.start_page["ua"], SAFARI_UA)
        app_requests = self.log.requests(self.since, "app.halvix.cloud", "/")
        self.assertTrue(app_requests)
        self.assertEqual(app_requests[0]["ua"], SAFARI_UA)

    def test_outside_link_goes_to_the_system_browser(self):
        self.click("outside")
        found = e2e.wait_until(self.new_hand_offs, 15)
        self.assertEqual(found, [["https://example.org/outside"]], self.context())
        self.settle()
        self.assertEqual(self.log.requests(self.since, "example.org"), [], "outside page loaded in the shell")
        # The interceptor stops the click before the page's own listeners see it.
        self.assertEqual([r for r in self.log.reports(self.since, "click") if r["data"]["id"] == "outside"], [])

    def test_mailto_link_goes_to_the_mail_client(self):
        self.click("mailto")
        found = e2e.wait_until(self.new_hand_offs, 15)
        self.assertEqual(found, [["mailto:support@example.org"]], self.context())

    def test_modified_click_is_left_to_the_page(self):
        # Not diverted: the page's own listener sees the click and nothing goes to the system browser; what the
        # click then does is the web view's business.
        self.click("outside", modifiers=["ctrl"])
        self.wait_report("click")
        self.settle()
        self.assertEqual(self.new_hand_offs(), [])

    def test_in_app_links_stay_in_the_window(self):
        self.click("second")
        self.wait_report("load", "https://app.halvix.cloud/second")
        self.assertEqual(self.new_hand_offs(), [])

    def test_plain_http_link_does_nothing(self):
        self.click("http")
        self.settle()
        self.assertEqual(self.new_hand_offs(), [])
        self.assertEqual(self.log.reports(self.since, "load", "https://app.halvix.cloud/second"), [])
        self.assertEqual(self.log.reports(self.since, "load", "http://example.org/plain"), [])

    def test_window_open_outside_is_handed_on_and_yields_no_window(self):
        self.click("open-outside")
        report = self.wait_report("window-open")
        self.assertFalse(report["data"]["opened"])
        self.assertEqual(e2e.wait_until(self.new_hand_offs, 15), [["https://example.org/outside"]], self.context())

    def popup_window(self):
        return self.wait_window(POPUP_TITLE)

    def popup_gone(self):
        return e2e.wait_until(lambda: not [w for w in self.display.windows() if w["name"] == POPUP_TITLE], 15)

    def test_sign_in_popup_hands_the_return_to_the_main_window(self):
        self.click("signin")
        opened = self.wait_report("window-open")
        self.assertTrue(opened["data"]["opened"], self.context())
        self.popup_window()

        signin = e2e.wait_until(
            lambda: [r for r in self.log.reports(self.since, "load") if r["host"] == "accounts.google.com"], 30)
        self.assertTrue(signin, self.context())
        self.assertTrue(signin[0]["data"]["hasOpener"])
        # The popup's page fills it: its viewport is the window's content size.
        self.assertEqual(signin[0]["data"]["inner"], [520, 680])

        returned = self.wait_report("load", "https://app.halvix.cloud/signed-in?code=42")
        self.assertFalse(returned["data"]["hasOpener"], "the return loaded in the popup, not the main window")
        self.assertTrue(self.popup_gone(), "popup still open: %s" % self.display.windows())
        self.assertIsNotNone(self.display.wait_window(e2e.TITLE, timeout=5))
        self.assertEqual(self.new_hand_offs(), [])

    def test_sign_in_popup_presents_safari(self):
        self.click("signin-close")
        signin = e2e.wait_until(
            lambda: [r for r in self.log.reports(self.since, "load") if r["host"] == "accounts.google.com"], 30)
        self.assertTrue(signin, self.context())
        self.assertEqual(signin[0]["ua"], SAFARI_UA)
        requests = self.log.requests(self.since, "accounts.google.com", "/signin")
        self.assertEqual([r["ua"] for r in requests], [SAFARI_UA])

    def test_window_close_in_the_popup_closes_it(self):
        self.click("signin-close")
        # The page closes its window 300 ms after its load: the load report from a window with an opener shows
        # that the popup was there (a compositor may not even have shown a window that short-lived).
        loaded = self.wait_report("load", "https://accounts.google.com/signin?close=1")
        self.assertTrue(loaded["data"]["hasOpener"])
        self.assertTrue(self.popup_gone(), "popup still open: %s%s" % (self.display.windows(), self.context()))
        self.settle()
        self.assertEqual(self.log.requests(self.since, "popup-close.invalid"), [])
        self.assertEqual([r["href"] for r in self.log.reports(self.since, "load") if r["host"] == "app.halvix.cloud"],
                         [e2e.APP_URL], "the main window moved")


if __name__ == "__main__":
    e2e.main()
