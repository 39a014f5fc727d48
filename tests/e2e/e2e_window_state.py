#!/usr/bin/env python3
"""End-to-end window state and menu keys: the main window comes back where the user left it; Ctrl+R and Ctrl+Shift+H.

Usage: e2e_window_state.py PATH_TO_HALVIX [unittest options]; as root it runs itself inside support/netns-run.
No window manager runs under Xvfb, so a window's X geometry is its inner size and outer position. Under Wayland
a window's geometry also holds GTK's own title bar, and its position is the compositor's alone.
"""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import e2e  # noqa: E402

SECOND_URL = "https://app.halvix.cloud/second"
STATE_FILE = ".window-state.json"


def state_text(width, height, x, y, prev_x, prev_y):
    """The file as the window-state service writes it for the one window "main" (no newline at the end)."""
    members = [("width", width), ("height", height), ("x", x), ("y", y), ("prev_x", prev_x), ("prev_y", prev_y),
               ("maximized", "false"), ("visible", "true"), ("decorated", "true"), ("fullscreen", "false")]
    body = ",\n".join('    "%s": %s' % (name, value) for name, value in members)
    return '{\n  "main": {\n%s\n  }\n}' % body


class WindowStateTest(e2e.ShellTestCase):
    def setUp(self):
        super().setUp()
        self.folder = self.mark_run_before()  # straight to the web app

    def geometry(self, window_id):
        found = [w for w in self.display.windows() if w["id"] == window_id]
        return (found[0]["x"], found[0]["y"], found[0]["width"], found[0]["height"]) if found else None

    @e2e.needs_positions
    def test_size_and_position_are_saved_on_close_and_restored(self):
        window = self.start_app()
        self.assertEqual((window["width"], window["height"]), (1440, 900))
        before = (window["x"], window["y"])
        e2e.xdotool("windowsize", window["id"], 1200, 760)
        e2e.xdotool("windowmove", window["id"], 130, 95)
        self.assertTrue(e2e.wait_until(lambda: self.geometry(window["id"]) == (130, 95, 1200, 760), 10),
                        "window at %s" % (self.geometry(window["id"]),))
        self.close_cleanly(window)

        with open(os.path.join(self.folder, STATE_FILE), "rb") as f:
            saved = f.read().decode("utf-8")
        self.assertEqual(saved, state_text(1200, 760, 130, 95, *before))

        window = self.start_app()
        self.assertTrue(e2e.wait_until(lambda: self.geometry(window["id"]) == (130, 95, 1200, 760), 10),
                        "restored window at %s" % (self.geometry(window["id"]),))
        # The page fills what the menu bar leaves of the restored width.
        self.assertEqual(self.start_page["data"]["inner"][0], 1200)
        self.close_cleanly(window)

    def start_stored_then_resize(self):
        """Starts on a state file that an earlier session wrote with a position (and the one before its last move),
        then resizes the window to 1100x700 without moving it; returns the window."""
        with open(os.path.join(self.folder, STATE_FILE), "w", encoding="utf-8") as f:
            f.write(state_text(1200, 760, 130, 95, 50, 40))
        window = self.start_app()
        restored = e2e.wait_until(lambda: [w for w in self.display.windows() if w["id"] == window["id"]
                                           and w["width"] == 1200], 10)
        self.assertTrue(restored, "window not restored: %s" % self.display.windows())
        # Under Wayland the window's geometry also holds GTK's title bar.
        frame_width, frame_height = restored[0]["width"] - 1200, restored[0]["height"] - 760
        self.display.resize(window, 1100 + frame_width, 700 + frame_height)
        self.assertTrue(e2e.wait_until(lambda: (self.geometry(window["id"]) or ())[2:] ==
                                       (1100 + frame_width, 700 + frame_height), 10),
                        "window at %s" % (self.geometry(window["id"]),))
        return window

    def assert_resized_with_the_stored_position(self):
        with open(os.path.join(self.folder, STATE_FILE), "rb") as f:
            self.assertEqual(f.read().decode("utf-8"), state_text(1100, 700, 130, 95, 50, 40))

    def test_resize_and_quit_keep_the_stored_position(self):
        window = self.start_stored_then_resize()
        e2e.focus_page(window)
        e2e.press("ctrl+q")
        self.assertEqual(self.program.wait(60), 0, "exit status after Ctrl+Q" + self.context())
        self.assert_resized_with_the_stored_position()

    def test_a_signal_ends_the_program_like_quit(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                self.start_stored_then_resize()
                self.program.proc.send_signal(number)
                self.assertEqual(self.program.wait(30), 0, "exit status after %s%s" % (number.name, self.context()))
                self.assert_resized_with_the_stored_position()

    def test_reload_and_home_keys(self):
        window = self.start_app()
        e2e.focus_page(window)

        pressed = time.time()
        e2e.press("ctrl+r")
        self.wait_report("load", e2e.APP_URL, since=pressed)
        self.assertEqual(len(self.log.requests(self.since, "app.halvix.cloud", "/")), 2, self.context())

        e2e.click(window, self.start_page, "second")
        self.wait_report("load", SECOND_URL, since=pressed)
        pressed = time.time()
        e2e.press("ctrl+shift+h")
        self.wait_report("load", e2e.APP_URL, since=pressed)
        self.assertEqual([r["path"] for r in self.log.requests(pressed, "app.halvix.cloud")
                          if not r["path"].startswith("/__")], ["/"], self.context())
        self.close_cleanly(window)


if __name__ == "__main__":
    e2e.main()
