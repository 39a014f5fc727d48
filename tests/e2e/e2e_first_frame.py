#!/usr/bin/env python3
"""End-to-end first frame: on a machine without a GPU render node the main window's first frame is painted without
compositing, composited painting starts after it, and no frame in between is black or half drawn.

Usage: e2e_first_frame.py PATH_TO_HALVIX [unittest options]; as root it runs itself inside support/netns-run.
"""
import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import e2e  # noqa: E402

PAGE_COLOUR = (58, 125, 92)
# Text makes the paint contentful (what the page's paint entry waits for); it stays in the top rows, which the
# frames below leave out together with a menu bar.
START_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Halvix test app</title><script src="/__e2e/report.js"></script>
<style>html, body { margin: 0; height: 100%%; background: rgb%s; } p { margin: 0; font: 16px sans-serif; }</style>
</head><body><p>First frame</p></body></html>
""" % (PAGE_COLOUR,)
SKIPPED_TOP = 120
# A frame is read back as strips across the page, each in one request (a whole window takes some 100 ms to read):
# columns from the skipped top to the bottom, and rows across the whole width, as fractions of the window.
COLUMNS = (0.1, 0.5, 0.9)
ROWS = (0.4, 0.95)
AFTER_COMPOSITING = 2.0  # seconds of frames kept after the compositor started
COMPOSITED_BEFORE_AT_MOST = 0.25  # seconds the compositor may run before the page first shows


def classify(strip):
    """"page" when every pixel is the page's colour, "blank" when all are one other light colour, "unpainted" when
    all are black (a window just mapped, before its toolkit drew it), else the colours seen (dark or half drawn)."""
    colours = {}
    for row in strip:
        for pixel in row:
            colours[pixel] = colours.get(pixel, 0) + 1
    if list(colours) == [PAGE_COLOUR]:
        return "page"
    if len(colours) == 1 and min(next(iter(colours))) >= 200:
        return "blank"
    if list(colours) == [(0, 0, 0)]:
        return "unpainted"
    return "mixed: " + ", ".join("rgb%s x%d" % c for c in sorted(colours.items(), key=lambda c: -c[1])[:5])


def read_frame(display, window):
    """The kinds of the frame's strips, or None when the window cannot be read."""
    top, height, width = SKIPPED_TOP, window["height"] - SKIPPED_TOP, window["width"]
    strips = [display.grab(window, int(width * x), top, 1, height) for x in COLUMNS]
    strips += [display.grab(window, 0, top + int(height * y), width, 1) for y in ROWS]
    if any(strip is None for strip in strips):
        return None
    return sorted(set(classify(strip) for strip in strips))


@unittest.skipIf(e2e.DISPLAY_SERVER == "wayland", "reads frames back from the X server")
@unittest.skipIf(glob.glob("/dev/dri/renderD*"), "this machine has a render node: WebKit's own start applies")
class FirstFrameTest(e2e.ShellTestCase):
    def test_first_frame_without_compositing_then_composited_with_no_gap(self):
        page = os.path.join(os.environ["HALVIX_E2E_EXTRA_ROOT"], "app.halvix.cloud", "index.html")
        os.makedirs(os.path.dirname(page), exist_ok=True)
        with open(page, "w", encoding="utf-8") as f:
            f.write(START_PAGE)
        self.addCleanup(os.remove, page)
        self.mark_run_before()
        self.start()

        frames = []  # (seconds since start, kind, compositor running right after the frame was read)
        first_page = composited = None
        deadline = time.time() + 60
        while time.time() < deadline:
            window = next((w for w in self.display.windows() if w["name"] == e2e.TITLE), None)
            kinds = read_frame(self.display, window) if window and window["height"] > SKIPPED_TOP + 10 else None
            running = e2e.compositor_running(self.program.tree())
            now = time.time() - self.since
            if kinds:
                frames.append((now, kinds, running))
                if first_page is None and kinds == ["page"]:
                    first_page = len(frames) - 1
            if running and composited is None:
                composited = now
            if composited is not None and first_page is not None and now > composited + AFTER_COMPOSITING:
                break
            if self.program.wait(0) is not None:
                break
            time.sleep(0.005)

        summary = "%d frames; first page frame %s; compositor from %s s\n%s" % (
            len(frames), first_page, composited and round(composited, 3),
            "\n".join("%.3f %s%s" % (t, " | ".join(kinds), " (composited)" if running else "")
                      for t, kinds, running in frames if kinds != ["blank"])[:6000])
        self.assertIsNotNone(first_page, "the page never showed\n" + summary + self.context())
        # Every frame read back is the window before the first paint or the whole page: nothing black, dark or
        # half drawn, before the switch, across it or after it. Only a window just mapped is black, until GTK
        # first draws it (strips read meanwhile may differ).
        drawn = next(i for i, (_, kinds, _) in enumerate(frames) if "unpainted" not in kinds)
        bad = [(t, kinds) for t, kinds, _ in frames[drawn:] if not set(kinds) <= {"blank", "page"}]
        self.assertEqual(bad, [], summary)
        self.assertTrue(all(kinds == ["page"] for _, kinds, _ in frames[first_page:]), summary)
        # The first frame came without compositing. Compositing starts once the web process has painted it, which
        # the window may show a frame later; composited from the start, or switched before that paint, the window
        # stays blank until the first composited frame, half a second or more after the compositor started.
        self.assertGreater(first_page, 0, summary)  # blank for a while first: the check below has frames to see
        composited_early = [t for t, _, running in frames[:first_page] if running]
        self.assertTrue(not composited_early or frames[first_page][0] - composited_early[0] < COMPOSITED_BEFORE_AT_MOST,
                        summary)
        # And the view ends up composited, with frames read back across the switch and after it.
        self.assertIsNotNone(composited, "the page never became composited\n" + summary)
        self.assertGreater(len([t for t, _, _ in frames if t > composited + 1.0]), 10, summary)


if __name__ == "__main__":
    e2e.main()
