#!/usr/bin/env python3
"""End-to-end desktop integration: the shell installed with `cmake --install`, its desktop entry and icons, the
application id its windows carry, an update that replaces the installed bundle, and the Wayland socket named by a
full path.

Usage: e2e_desktop.py PATH_TO_HALVIX PATH_TO_HALVIX_E2E_UPDATE CMAKE [unittest options]; as root it runs itself
inside support/netns-run. The build folder is the one that holds PATH_TO_HALVIX. The installed shell trusts the
shipped update key, whose secret is not here: the update test puts the test build that trusts the tests' own key
(as e2e_update.py uses it) in the installed bundle's place, and offers the installed shell itself as the update.
"""
import base64
import configparser
import json
import os
import platform
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import e2e  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UPDATE_PROGRAM = None  # the test build whose updater trusts the tests' key
CMAKE = None
BUNDLE = os.path.join("lib", "halvix", "Halvix.app")
EXECUTABLE = os.path.join(BUNDLE, "Contents", "MacOS", "halvix")
MODULE = os.path.join(BUNDLE, "Contents", "MacOS", "halvix-net.so")
ENTRY = os.path.join("share", "applications", e2e.APP_ID + ".desktop")
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
FEED_HOST = "hlv-desktop-releases.s3.eu-west-1.amazonaws.com"
FEED_PATH = "/hlv-desktop/latest.json"
PACKAGE_PATH = "/hlv-desktop/Halvix_2.0.3_x64.app.tar.gz"
MARKER = os.path.join("Contents", "Resources", "version.txt")


def only_on(server):
    return unittest.skipUnless(e2e.DISPLAY_SERVER == server, "checked under %s only" % server)


def install(prefix):
    """cmake --install of the build that holds the program under test."""
    done = subprocess.run([CMAKE, "--install", os.path.dirname(e2e.PROGRAM), "--prefix", prefix],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("cmake --install failed:\n%s%s" % (done.stdout, done.stderr))


def read_entry(prefix):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str  # keys are case-sensitive
    entry.read(os.path.join(prefix, ENTRY), encoding="utf-8")
    return entry["Desktop Entry"]


def png_rgba(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), "%s: not plain 8-bit RGBA: %s" % (path, header)
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, rows


class DesktopTest(e2e.ShellTestCase):
    @classmethod
    def setUpClass(cls):
        # A prefix that the desktop entry must quote and escape (a backslash CMake itself cannot install under).
        cls.prefix = os.path.join(os.environ["HALVIX_E2E_WORK"], "install $root \"q\" 'a' `b` ;&(c)")
        install(cls.prefix)

    def feed_dir(self):
        folder = os.path.join(os.environ["HALVIX_E2E_EXTRA_ROOT"], FEED_HOST, "hlv-desktop")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    @only_on("x11")  # the files are the same whatever the display
    def test_install_lays_out_the_bundle_the_entry_and_the_icons(self):
        prefix = self.prefix
        files = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, names in os.walk(prefix) for f in names)
        self.assertEqual([f for f in files if f.startswith("lib" + os.sep)], sorted([EXECUTABLE, MODULE]))
        for path, mode in ((EXECUTABLE, 0o755), (MODULE, 0o644)):
            self.assertEqual(os.stat(os.path.join(prefix, path)).st_mode & 0o777, mode, path)
        link = os.path.join(prefix, "bin", "halvix")
        self.assertEqual(os.readlink(link), os.path.join("..", EXECUTABLE))  # relative: the prefix can move
        self.assertEqual(os.path.realpath(link), os.path.realpath(os.path.join(prefix, EXECUTABLE)))

        entry_path = os.path.join(prefix, ENTRY)
        validated = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True, timeout=30)
        self.assertEqual((validated.returncode, validated.stdout + validated.stderr), (0, ""))
        with open(os.path.join(SOURCE_DIR, "config", "edition.json"), encoding="utf-8") as f:
            edition = json.load(f)
        entry = read_entry(prefix)
        self.assertEqual(dict(entry), {
            "Type": "Application", "Name": edition["productName"], "Exec": entry["Exec"], "Icon": e2e.APP_ID, "StartupWMClass": e2e.APP_ID, "StartupNotify": "true",
            "Terminal": "false", "Categories": "Network;"})
        # The command as desktops read it: GLib's key file and shell-style argument rules.
        script = ("import sys\nfrom gi.repository import Gio, GLib\n"
                  "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
                  "print('\\n'.join(GLib.shell_parse_argv(info.get_commandline())[1]))\n")
        parsed = subprocess.run(["/usr/bin/python3", "-c", script, entry_path], capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(parsed.stdout.splitlines(), [link], parsed.stderr)

        theme = os.path.join(prefix, "share", "icons", "hicolor")
        self.assertEqual(sorted(os.listdir(theme)), sorted("%dx%d" % (s, s) for s in ICON_SIZES))
        for size in ICON_SIZES:
            path = os.path.join(theme, "%dx%d" % (size, size), "apps", e2e.APP_ID + ".png")
            width, height, rows = png_rgba(path)
            self.assertEqual((width, height), (size, size), path)
            corners = [rows[y][x * 4 + 3] for y in (0, size - 1) for x in (0, size - 1)]
            self.assertEqual(corners, [0, 0, 0, 0], path)
            self.assertEqual(rows[size // 2][(size // 2) * 4 + 3], 255, path)  # the drawing itself is opaque

    @only_on("x11")
    def test_prefix_the_entry_cannot_name_is_refused_before_anything_is_installed(self):
        # GLib looks for the program under the path as the entry writes it, with % as %%; entry values hold
        # no control characters.
        for name, why in (("100%", "holds %"), ("line\nbreak", "holds a control character"),
                          ("a\ttab", "holds a control character")):
            with self.subTest(name=name):
                prefix = os.path.join(self.env["HALVIX_E2E_RUN"], name)
                done = subprocess.run([CMAKE, "--install", os.path.dirname(e2e.PROGRAM), "--prefix", prefix],
                                      capture_output=True, text=True, timeout=120)
                self.assertNotEqual(done.returncode, 0, done.stdout)
                self.assertIn("cannot install under a path that " + why, " ".join(done.stderr.split()))  # unwrapped
                self.assertFalse(os.path.exists(prefix), "the refused install left files behind")

    def test_installed_shell_carries_the_application_id(self):
        self.feed_dir()  # empty: no update on offer
        self.mark_run_before()
        window = self.start_app(argv=[os.path.join(self.prefix, "bin", "halvix")])
        wm_class = read_entry(self.prefix)["StartupWMClass"]
        if e2e.DISPLAY_SERVER == "wayland":
            self.assertEqual(window["app_id"], wm_class)
        else:
            self.assertEqual(self.display.wm_class(window), (wm_class, wm_class))
        # Run from its bundle, the update service checks the feed (which offers nothing here).
        line = "orv-update: check failed: Could not fetch a valid release JSON from the remote\n"
        found = e2e.wait_until(lambda: line in self.program.stderr(), 30)
        self.assertTrue(found, "no line %r%s" % (line, self.context()))
        self.assertNotIn("orv-update: check failed: Failed to determine", self.program.stderr())
        self.close_cleanly()

    def install_with_update_on_offer(self):
        """A prefix whose installed shell trusts the tests' key, and on the feed a release of the installed shell
        (plus a marker file) as 2.0.3, packed and signed as the README says; returns the prefix and the release's
        prefix."""
        run = self.env["HALVIX_E2E_RUN"]
        prefix, release = os.path.join(run, "prefix"), os.path.join(run, "release")
        install(prefix)
        install(release)
        shutil.copy2(UPDATE_PROGRAM, os.path.join(prefix, EXECUTABLE))
        marker = os.path.join(release, BUNDLE, MARKER)
        os.makedirs(os.path.dirname(marker))
        with open(marker, "w") as f:
            f.write("2.0.3\n")
        feed_dir = self.feed_dir()
        package = os.path.join(feed_dir, os.path.basename(PACKAGE_PATH))
        subprocess.run(["tar", "-C", os.path.join(release, "lib", "halvix"), "-czf", package, "Halvix.app"],
                       check=True, timeout=60)
        key = os.path.join(os.path.dirname(UPDATE_PROGRAM), "e2e-update-key", "update.key")
        subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-t", "version:2.0.3"], check=True,
                       capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
        with open(package + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode("ascii")
        with open(os.path.join(feed_dir, "latest.json"), "w") as f:
            json.dump({"version": "2.0.3", "platforms": {"linux-%s-app" % platform.machine(): {
                "url": "https://%s%s" % (FEED_HOST, PACKAGE_PATH), "signature": signature}}}, f)
        self.mark_run_before()
        return prefix, release

    def download_then_quit(self, argv):
        window = self.start_app(argv=argv)
        line = "orv-update: 2.0.3 downloaded, installs on quit\n"
        found = e2e.wait_until(lambda: line in self.program.stderr() or self.program.wait(0) is not None, 60)
        self.assertTrue(found and line in self.program.stderr(), "no line %r%s" % (line, self.context()))
        e2e.focus_page(window)
        e2e.press("ctrl+q")
        self.assertEqual(self.program.wait(60), 0, "exit status after Ctrl+Q" + self.context())

    @only_on("wayland")  # e2e_update.py covers updates under both; once here is enough
    def test_installed_bundle_takes_an_update(self):
        prefix, release = self.install_with_update_on_offer()
        self.download_then_quit([os.path.join(prefix, "bin", "halvix")])
        self.assertIn("orv-update: 2.0.3 installed\n", self.program.stderr())

        # The bundle folder was swapped whole; the link and the rest of the prefix stay as installed.
        self.assertEqual(os.listdir(os.path.join(prefix, "lib", "halvix")), ["Halvix.app"])
        with open(os.path.join(prefix, BUNDLE, MARKER)) as f:
            self.assertEqual(f.read(), "2.0.3\n")
        with open(os.path.join(prefix, EXECUTABLE), "rb") as new, open(os.path.join(release, EXECUTABLE), "rb") as want:
            self.assertTrue(new.read() == want.read(), "the installed executable is not the release's")
        # And the updated shell starts from the link.
        self.start_app(argv=[os.path.join(prefix, "bin", "halvix")])
        self.close_cleanly()

    @only_on("x11")
    def test_system_wide_bundle_keeps_its_version(self):
        # Installed for every user: the folders belong to root, and the shell runs without the right to
        # write there (root here, less the capability that overrides file modes).
        prefix, _ = self.install_with_update_on_offer()
        for folder in ("lib", os.path.join("lib", "halvix")):
            os.chmod(os.path.join(prefix, folder), 0o555)
        self.download_then_quit(["setpriv", "--bounding-set=-dac_override,-dac_read_search",
                                 os.path.join(prefix, "bin", "halvix")])
        self.assertIn("orv-update: install failed: Failed to lock the app for the update: Permission denied\n",
                      self.program.stderr())
        self.assertEqual(os.listdir(os.path.join(prefix, "lib", "halvix")), ["Halvix.app"])
        self.assertFalse(os.path.exists(os.path.join(prefix, BUNDLE, MARKER)), "the bundle was replaced")


@only_on("wayland")
class WaylandSocketTest(e2e.ShellTestCase):
    """WAYLAND_DISPLAY as a full path: inside the runtime folder the shell runs; elsewhere it says what to set."""

    def start_with_display(self, display, **more_env):
        self.mark_run_before()
        return self.start(extra_env=dict(more_env, WAYLAND_DISPLAY=display))

    def runs_and_closes(self):
        self.wait_report("load", e2e.APP_URL)
        window = self.wait_window()
        self.assertEqual(window["app_id"], e2e.APP_ID)
        self.close_cleanly(window)

    def test_full_paths_inside_the_runtime_folder(self):
        runtime = self.env["XDG_RUNTIME_DIR"]
        socket = os.path.join(runtime, self.env["WAYLAND_DISPLAY"])  # linked there by fresh_env
        os.makedirs(os.path.join(runtime, "nested"))
        os.link(socket, os.path.join(runtime, "nested", "wayland-e2e"))
        for display in (socket, os.path.join(runtime, "nested", "..", "nested", "wayland-e2e")):
            with self.subTest(display=display):
                self.start_with_display(display)
                self.runs_and_closes()

    def test_full_path_elsewhere_ends_the_start(self):
        outside = os.environ["WAYLAND_DISPLAY"]  # weston's own runtime folder
        self.start_with_display(outside)
        self.assertEqual(self.program.wait(60), 1, self.context())
        runtime = self.env["XDG_RUNTIME_DIR"]
        self.assertEqual(self.program.stderr(),
                         "halvix: WAYLAND_DISPLAY is %s, outside XDG_RUNTIME_DIR (%s): web pages run in a sandbox "
                         "that reaches the Wayland socket only inside XDG_RUNTIME_DIR. Set WAYLAND_DISPLAY to the "
                         "socket's name in %s (such as wayland-0), or XDG_RUNTIME_DIR to the socket's folder (%s).\n"
                         % (outside, runtime, runtime, os.path.dirname(outside)))
        self.assertEqual(self.log.requests(self.since), [])
        # Done as the text says, the same socket serves.
        self.start_with_display(outside, XDG_RUNTIME_DIR=os.path.dirname(outside))
        self.runs_and_closes()

    def test_full_path_elsewhere_serves_with_the_sandbox_turned_off(self):
        # Nothing has to reach the socket by name then; "0" is WebKit's own way of keeping the sandbox.
        outside = os.environ["WAYLAND_DISPLAY"]
        self.start_with_display(outside, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
        self.runs_and_closes()
        self.assertNotIn("WAYLAND_DISPLAY", self.program.stderr())
        self.start_with_display(outside, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="0")
        self.assertEqual(self.program.wait(60), 1, self.context())
        self.assertIn("outside XDG_RUNTIME_DIR", self.program.stderr())


if __name__ == "__main__":
    # Inside the namespace the other arguments come out before e2e.main() reads the program.
    if os.environ.get("HALVIX_E2E_NS") == "1":
        if len(sys.argv) < 4 or sys.argv[2].startswith("-") or sys.argv[3].startswith("-"):
            print("usage: %s PROGRAM UPDATE_PROGRAM CMAKE [unittest options]" % sys.argv[0], file=sys.stderr)
            sys.exit(2)
        CMAKE = sys.argv.pop(3)
        UPDATE_PROGRAM = os.path.abspath(sys.argv.pop(2))
    e2e.main()
