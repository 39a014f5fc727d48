#!/usr/bin/env python3
"""End-to-end start-up: the real program opens the web app (or the first-run page) in window "main" and quits cleanly.

Usage: e2e_startup.py PATH_TO_HALVIX [unittest options]; as root it runs itself inside support/netns-run.
"""
import os
import re
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import e2e  # noqa: E402

FIRST_RUN_QUERY = "utm_source=desktop&utm_campaign=hlv-desktop&utm_medium=mac"
FIRST_RUN_URL = "https://halvix.cloud/quiz?" + FIRST_RUN_QUERY

# A start page that keeps a session the way web apps do: an HttpOnly cookie from the server and one set by script.
SESSION_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Halvix test app</title><script src="/__e2e/report.js"></script></head>
<body><script>
  if (!document.cookie.includes("page=")) document.cookie = "page=p1; Max-Age=3600; Path=/; Secure; SameSite=Lax";
  fetch("/__set-cookie?c=" + encodeURIComponent("session=s1; Max-Age=3600; Path=/; Secure; HttpOnly; SameSite=Lax"))
    .then(function () { e2eReport("cookies-set", { visible: document.cookie }); });
</script></body></html>
"""


class StartupTest(e2e.ShellTestCase):
    def close_cleanly(self, window=None):
        """Closing the window ends the program with status 0 and leaves none of its processes behind."""
        tree = self.program.tree()
        super().close_cleanly(window)
        def remaining():
            return [pid for pid in tree if e2e.alive(pid)]
        e2e.wait_until(lambda: not remaining(), 15)
        self.assertEqual(remaining(), [], "processes left behind")

    def test_startup(self):
        self.mark_run_before()
        self.start()

        report = self.wait_report("load", e2e.APP_URL)
        self.assertTrue(self.log.requests(self.since, "app.halvix.cloud", "/"), self.context())
        self.assertFalse(self.log.requests(self.since, "halvix.cloud"), "first-run page opened despite the marker")

        window = self.wait_window()
        self.assertEqual(window["width"], 1440)
        if e2e.DISPLAY_SERVER == "x11":  # under Wayland the window's geometry also holds GTK's title bar
            self.assertEqual(window["height"], 900)
        # Only the web view's part of the window counts (a menu bar above it has colours of its own): the page
        # reported its viewport size, and the view fills the window's bottom left.
        width, height = report["data"]["inner"]
        page = dict(window, y=window["y"] + window["height"] - height, width=width, height=height)
        shot = os.path.join(self.env["HALVIX_E2E_RUN"], "startup.png")
        # Painting follows the load event; give it a moment before calling the page blank.
        painted = e2e.wait_until(lambda: e2e.colour_count(e2e.screenshot(shot), page) > 1, 20, 0.5)
        self.assertTrue(painted, "page area %s is a single colour (screenshot %s; HALVIX_E2E_KEEP=1 keeps it)"
                        % (page, shot))

        # Web content runs confined: in mount, network and process namespaces of its own, where the folder
        # holding the shell's state and settings does not exist.
        def namespaces(pid):
            return {n: os.readlink("/proc/%d/ns/%s" % (pid, n)) for n in ("mnt", "net", "pid")}
        def command(pid):
            with open("/proc/%d/comm" % pid) as f:
                return f.read()
        web = [pid for pid in self.program.tree() if command(pid).startswith("WebKitWebProc")]
        self.assertTrue(web, "no web process")
        for pid in web:
            shell, content = namespaces(self.program.proc.pid), namespaces(pid)
            self.assertEqual([n for n in shell if shell[n] == content[n]], [], "web process %d shares these" % pid)
            self.assertTrue(os.path.isdir(e2e.config_dir(self.env)))
            self.assertFalse(os.path.exists("/proc/%d/root%s" % (pid, e2e.config_dir(self.env))))

        # The window carries the application's icon, in the sizes a desktop picks from: opaque in the middle,
        # transparent at the corner, like the drawing. (Wayland desktops take icons from the desktop entry.)
        if isinstance(self.display, e2e.X11):
            text = subprocess.run(["xprop", "-id", str(window["id"]), "-len", "1000000", "-notype",
                                   "-f", "_NET_WM_ICON", "32c", " $0+", "_NET_WM_ICON"],
                                  capture_output=True, text=True, check=True).stdout
            values = [int(v) for v in re.findall(r"\d+", text.partition(" ")[2])]
            icons = []
            while len(values) >= 2:
                width, height = values[0], values[1]
                icons.append((width, height, values[2:2 + width * height]))
                values = values[2 + width * height:]
            self.assertEqual([(w, h) for w, h, _ in icons],
                             [(256, 256), (128, 128), (64, 64), (48, 48), (32, 32), (16, 16)], text[:200])
            pixels = icons[0][2]
            self.assertEqual(pixels[128 * 256 + 128] >> 24, 255)
            self.assertEqual(pixels[0] >> 24, 0)

        self.close_cleanly(window)

    def test_session_cookies_survive_a_restart_in_private_folders(self):
        self.mark_run_before()
        page = os.path.join(os.environ["HALVIX_E2E_EXTRA_ROOT"], "app.halvix.cloud", "index.html")
        os.makedirs(os.path.dirname(page), exist_ok=True)
        with open(page, "w", encoding="utf-8") as f:
            f.write(SESSION_PAGE)
        self.addCleanup(os.remove, page)

        self.start_app()
        self.assertEqual(self.wait_report("cookies-set")["data"]["visible"], "page=p1")
        self.close_cleanly(self.wait_window())

        # Cookies, storage and caches live in the edition's own folders, which only the user can enter.
        data = os.path.join(self.env["XDG_DATA_HOME"], e2e.APP_ID)
        cache = os.path.join(self.env["XDG_CACHE_HOME"], e2e.APP_ID)
        for path, mode in ((data, 0o700), (cache, 0o700), (os.path.join(data, "cookies.sqlite"), 0o600)):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, path)

        self.start_app()
        first = self.log.requests(self.since, "app.halvix.cloud", "/")
        self.assertTrue(first, self.context())
        self.assertEqual(sorted(first[0]["cookie"].split("; ")), ["page=p1", "session=s1"], self.context())
        self.close_cleanly(self.wait_window())

    def test_first_run(self):
        self.start()
        self.wait_report("load", FIRST_RUN_URL)
        quiz = self.log.requests(self.since, "halvix.cloud", "/quiz")
        self.assertEqual([r["query"] for r in quiz], [FIRST_RUN_QUERY], self.context())
        self.assertEqual(self.log.reports(self.since, "load", e2e.APP_URL), [], "app page loaded on the first run")
        with open(os.path.join(e2e.config_dir(self.env), e2e.FIRST_RUN_MARKER), "rb") as f:
            self.assertEqual(f.read(), b"1")
        self.close_cleanly(self.wait_window())

        # The next start of the same user opens the web app itself.
        self.start()
        self.wait_report("load", e2e.APP_URL)
        self.assertEqual(self.log.requests(self.since, "halvix.cloud"), [], "first-run page opened twice")
        self.close_cleanly(self.wait_window())

    def test_without_namespaces_it_ends_with_a_clear_error(self):
        """Where bubblewrap may make no namespaces, the shell says so and exits, instead of WebKit's trace trap."""
        # A user namespace in which no further one may be made, entered without capabilities: what a
        # system that forbids unprivileged user namespaces leaves a desktop user.
        confined = ["unshare", "--user", "--map-root-user", "sh", "-c",
                    'echo 0 > /proc/sys/user/max_user_namespaces && exec setpriv --bounding-set=-all '
                    '--inh-caps=-all --ambient-caps=-all "$@"', "sh", e2e.PROGRAM]
        if subprocess.run(confined[:-1] + ["true"], capture_output=True).returncode != 0:
            self.skipTest("no user namespace can be made here")
        # A first start: the refusal comes while the application is built, before setup, so the failed start
        # leaves no first-run marker and the first-run page still shows once the system is fixed.
        self.start(confined)
        self.assertEqual(self.program.wait(30), 1, self.context())
        self.assertIn("\nerror while building the desktop shell: web content cannot be confined on this system: bwrap: ",
                      "\n" + self.program.stderr())
        self.assertIn("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 runs pages unconfined", self.program.stderr())
        self.assertEqual(self.log.requests(self.since), [])
        self.assertFalse(os.path.exists(os.path.join(e2e.config_dir(self.env), e2e.FIRST_RUN_MARKER)))

        # WebKit's own switch, set by the user, runs the pages unconfined.
        self.mark_run_before()
        self.start(confined, extra_env={"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
        self.wait_report("load", e2e.APP_URL)
        self.close_cleanly(self.wait_window())

    def test_starts_under_a_parent_that_ignores_sigchld(self):
        """Some launchers hand their programs SIGCHLD ignored, or blocked; the shell starts as usual."""
        launcher = ("import os, signal, sys\n"
                    "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                    "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD})\n"
                    "os.execv(sys.argv[1], sys.argv[1:])\n")
        self.mark_run_before()
        self.start(["/usr/bin/python3", "-c", launcher, e2e.PROGRAM])
        self.wait_report("load", e2e.APP_URL, timeout=30)
        self.assertNotIn("cannot be confined", self.program.stderr())
        self.close_cleanly(self.wait_window())

    def test_a_refused_start_leaves_no_files(self):
        """A start that the sandbox check refuses writes nothing into the user's folders."""
        # bubblewrap as a system that forbids it answers, in a mount namespace of this run only.
        refusing = os.path.join(self.env["HALVIX_E2E_RUN"], "bwrap")
        with open(refusing, "w") as f:
            f.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n")
        os.chmod(refusing, 0o755)
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" /usr/bin/bwrap && exec "$@"', refusing, e2e.PROGRAM]

        # The home holds the XDG folders here. (The session's runtime folder is not the user's: GTK's settings
        # reader under Wayland keeps dconf's shared file there, as every GTK program of the session does.)
        def tree():
            return sorted(os.path.join(d, n) for d, dirs, files in os.walk(self.env["HOME"]) for n in dirs + files)
        before = tree()
        self.start(argv)
        self.assertEqual(self.program.wait(30), 1, self.context())
        self.assertIn("\nerror while building the desktop shell: web content cannot be confined on this system: "
                      "bwrap: No permissions to create new namespace", "\n" + self.program.stderr())
        self.assertEqual([path for path in tree() if path not in before], [], "written by a refused start")
        self.assertEqual(self.log.requests(self.since), [])


if __name__ == "__main__":
    e2e.main()
