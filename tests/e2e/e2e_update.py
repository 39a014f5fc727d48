#!/usr/bin/env python3
"""End-to-end update: the program finds a newer version on the feed, downloads it and installs it when the user quits.

Usage: e2e_update.py PATH_TO_HALVIX_E2E_UPDATE [unittest options]; as root it runs itself inside support/netns-run.
The program is the test build whose updater trusts the key pair that CMake made beside it (e2e-update-key/); each
test copies it, with the network module beside it, into a bundle Halvix.app/Contents/MacOS/ of its own, since the
updater replaces that bundle.
"""
import base64
import json
import os
import platform
import shutil
import struct
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import e2e  # noqa: E402

FEED_HOST = "hlv-desktop-releases.s3.eu-west-1.amazonaws.com"
FEED_PATH = "/hlv-desktop/latest.json"
PACKAGE_PATH = "/hlv-desktop/Halvix_2.0.3_x64.app.tar.gz"
MARKER = os.path.join("Contents", "Resources", "version.txt")  # a bundle's own record of its version
NET_MODULE = "halvix-net.so"  # loaded from beside the executable when the update service first runs


def secret_key():
    return os.path.join(os.path.dirname(e2e.PROGRAM), "e2e-update-key", "update.key")


def orv_lines(text):
    """The update service's lines on standard error, each with its line feed (the web process writes there too)."""
    return [line for line in text.splitlines(keepends=True) if line.startswith("orv-update: ")]


class UpdateTest(e2e.ShellTestCase):
    def setUp(self):
        super().setUp()
        self.mark_run_before()  # straight to the web app
        self.run_dir = self.env["HALVIX_E2E_RUN"]
        self.feed_dir = os.path.join(os.environ["HALVIX_E2E_EXTRA_ROOT"], FEED_HOST, "hlv-desktop")
        shutil.rmtree(self.feed_dir, ignore_errors=True)
        os.makedirs(self.feed_dir)
        self.bundle = os.path.join(self.run_dir, "Applications", "Halvix.app")
        self.make_bundle(self.bundle, "1.0.1", executable=e2e.PROGRAM)

    @staticmethod
    def make_bundle(bundle, version, executable=None, with_module=True):
        """A bundle folder holding the executable (a copy of the given one with the network module beside it,
        else a stand-in) and its version marker."""
        macos = os.path.join(bundle, "Contents", "MacOS")
        os.makedirs(macos)
        os.makedirs(os.path.dirname(os.path.join(bundle, MARKER)))
        target = os.path.join(macos, "halvix")
        if executable:
            shutil.copy2(executable, target)
            if with_module:
                shutil.copy2(os.path.join(os.path.dirname(executable), NET_MODULE), os.path.join(macos, NET_MODULE))
        else:
            with open(target, "w") as f:
                f.write("#!/bin/sh\necho %s\n" % version)
            os.chmod(target, 0o755)
        with open(os.path.join(bundle, MARKER), "w") as f:
            f.write(version + "\n")

    @staticmethod
    def set_release(executable, version):
        """Makes a copy of the shell name another release in its .halvix.version section, as a build of that
        version would."""
        with open(executable, "r+b") as f:
            data = f.read()
            (shoff,) = struct.unpack_from("<Q", data, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

            def section(index):  # name, offset and size
                fields = struct.unpack_from("<IIQQQQ", data, shoff + index * shentsize)
                return fields[0], fields[4], fields[5]

            names = section(shstrndx)[1]
            for index in range(shnum):
                name, offset, size = section(index)
                if data[names + name:data.index(b"\0", names + name)] == b".halvix.version":
                    text = version.encode("ascii") + b"\0"
                    assert len(text) <= size, "no room for %s in %s" % (version, executable)
                    f.seek(offset)
                    f.write(text.ljust(size, b"\0"))
                    return
        raise AssertionError("%s names no release" % executable)

    def publish(self, version, package_version=None, package_executable=None, package_module=True):
        """Writes the feed offering version; with package_version, also a signed package of a bundle of it (holding
        a stand-in executable, or a copy of package_executable with or without the network module)."""
        feed = {"version": version, "notes": "End-to-end test release", "pub_date": "2025-06-01T12:00:00Z",
                "platforms": {}}
        if package_version:
            staging = os.path.join(self.run_dir, "package")
            self.make_bundle(os.path.join(staging, "Halvix.app"), package_version, executable=package_executable,
                             with_module=package_module)
            package = os.path.join(self.feed_dir, os.path.basename(PACKAGE_PATH))
            with tarfile.open(package, "w:gz") as tar:
                tar.add(os.path.join(staging, "Halvix.app"), arcname="Halvix.app")
            signature = package + ".sig"
            subprocess.run(["minisign", "-S", "-s", secret_key(), "-m", package, "-x", signature,
                            "-t", "timestamp:1748779200\tfile:%s\tversion:%s" % (os.path.basename(package),
                                                                                 package_version)],
                           check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
            with open(signature, "rb") as f:
                signed = base64.b64encode(f.read()).decode("ascii")
            feed["platforms"]["linux-%s-app" % platform.machine()] = {"url": "https://%s%s" % (FEED_HOST, PACKAGE_PATH),
                                                      "signature": signed}
        with open(os.path.join(self.feed_dir, os.path.basename(FEED_PATH)), "w") as f:
            json.dump(feed, f)

    def start_bundle(self, extra_env=None):
        """The bundle's executable on the web app; returns the main window."""
        return self.start_app(argv=[os.path.join(self.bundle, "Contents", "MacOS", "halvix")], extra_env=extra_env)

    def wait_stderr(self, line, timeout=30):
        found = e2e.wait_until(lambda: line in orv_lines(self.program.stderr()) or self.program.wait(0) is not None,
                               timeout)
        self.assertTrue(found and line in orv_lines(self.program.stderr()),
                        "no line %r (exit status %s)%s" % (line, self.program.wait(0), self.context()))

    def quit_with_keys(self, window):
        """Ctrl+Q, the Quit item's accelerator, typed into the window (a click in the page gives it the focus)."""
        e2e.focus_page(window)
        e2e.press("ctrl+q")
        status = self.program.wait(60)
        self.assertEqual(status, 0, "exit status after Ctrl+Q" + self.context())

    def read_marker(self):
        with open(os.path.join(self.bundle, MARKER)) as f:
            return f.read()

    def test_downloaded_update_installs_on_quit(self):
        self.publish("v2.0.3", package_version="2.0.3")
        window = self.start_bundle()
        self.wait_stderr("orv-update: 2.0.3 downloaded, installs on quit\n")
        self.assertEqual([r["path"] for r in self.log.requests(self.since, FEED_HOST)], [FEED_PATH, PACKAGE_PATH])
        self.assertEqual(self.read_marker(), "1.0.1\n", "installed before the quit")

        self.quit_with_keys(window)
        self.assertEqual(orv_lines(self.program.stderr()),
                         ["orv-update: 2.0.3 downloaded, installs on quit\n", "orv-update: 2.0.3 installed\n"])
        self.assertEqual(self.read_marker(), "2.0.3\n")
        executable = os.path.join(self.bundle, "Contents", "MacOS", "halvix")
        self.assertEqual(subprocess.run([executable], capture_output=True, text=True, timeout=10).stdout, "2.0.3\n")
        # The swap leaves nothing beside the bundle.
        self.assertEqual(os.listdir(os.path.dirname(self.bundle)), ["Halvix.app"])

    def test_an_older_download_is_not_installed_over_a_newer_release(self):
        self.publish("v2.0.4", package_version="2.0.4")
        window = self.start_bundle()
        self.wait_stderr("orv-update: 2.0.4 downloaded, installs on quit\n")
        # Meanwhile another instance, or the user, has put 2.0.5 in the bundle's place.
        newer = os.path.join(self.run_dir, "newer", "Halvix.app")
        self.make_bundle(newer, "2.0.5", executable=e2e.PROGRAM)
        self.set_release(os.path.join(newer, "Contents", "MacOS", "halvix"), "2.0.5")
        os.rename(self.bundle, os.path.join(self.run_dir, "replaced"))
        os.rename(newer, self.bundle)

        self.quit_with_keys(window)
        self.assertEqual(orv_lines(self.program.stderr()),
                         ["orv-update: 2.0.4 downloaded, installs on quit\n",
                          "orv-update: install failed: Version 2.0.5 is already installed; 2.0.4 is not newer and "
                          "was skipped\n"])
        self.assertEqual(self.read_marker(), "2.0.5\n")
        self.assertEqual(os.listdir(os.path.dirname(self.bundle)), ["Halvix.app"])

    def test_no_newer_version_quits_without_a_line(self):
        self.publish("1.0.1")
        window = self.start_bundle()
        self.assertTrue(e2e.wait_until(lambda: self.log.requests(self.since, FEED_HOST, FEED_PATH), 30), self.context())
        time.sleep(1)  # the pass ends after the answer
        self.quit_with_keys(window)
        self.assertEqual(orv_lines(self.program.stderr()), [])
        self.assertEqual(self.read_marker(), "1.0.1\n")
        self.assertEqual([r["path"] for r in self.log.requests(self.since, FEED_HOST)], [FEED_PATH])

    def test_a_page_that_never_finishes_loading_still_gets_its_check(self):
        # The app's page waits for an image that never arrives, so its load never finishes.
        page = os.path.join(os.environ["HALVIX_E2E_EXTRA_ROOT"], "app.halvix.cloud", "index.html")
        os.makedirs(os.path.dirname(page), exist_ok=True)
        with open(page, "w", encoding="utf-8") as f:
            f.write('<!doctype html><html><head><meta charset="utf-8"><title>Halvix test app</title>'
                    '<script src="/__e2e/report.js"></script></head><body><img src="/__never"></body></html>')
        self.addCleanup(os.remove, page)
        self.publish("1.0.1")
        self.start(argv=[os.path.join(self.bundle, "Contents", "MacOS", "halvix")])
        self.assertTrue(e2e.wait_until(lambda: self.log.requests(self.since, "app.halvix.cloud", "/__never"), 30),
                        self.context())
        self.assertTrue(e2e.wait_until(lambda: self.log.requests(self.since, FEED_HOST, FEED_PATH), 20),
                        "no feed request while the page loads" + self.context())
        self.assertEqual(self.log.reports(self.since, "load"), [], "the page finished loading after all")
        self.close_cleanly(self.wait_window())
        self.assertEqual(orv_lines(self.program.stderr()), [])

    def test_plain_http_feed_is_refused(self):
        self.publish("v2.0.3", package_version="2.0.3")
        window = self.start_bundle({"ORV_UPDATE_FEED": "http://%s%s" % (FEED_HOST, FEED_PATH)})
        self.wait_stderr("orv-update: check failed: The configured updater endpoint must use a secure protocol "
                         "like `https`.\n")
        self.assertEqual(self.log.requests(self.since, FEED_HOST), [])
        self.quit_with_keys(window)
        self.assertEqual(len(orv_lines(self.program.stderr())), 1, self.context())
        self.assertEqual(self.read_marker(), "1.0.1\n")

    def test_package_without_the_network_module_is_not_installed(self):
        # The shell as the package's executable, but not the module it loads: it could never update again.
        self.publish("v2.0.3", package_version="2.0.3", package_executable=e2e.PROGRAM, package_module=False)
        window = self.start_bundle()
        self.wait_stderr("orv-update: 2.0.3 downloaded, installs on quit\n", timeout=60)
        self.quit_with_keys(window)
        self.assertEqual(orv_lines(self.program.stderr()),
                         ["orv-update: 2.0.3 downloaded, installs on quit\n",
                          "orv-update: install failed: The update package holds no module file at "
                          "Contents/MacOS/%s\n" % NET_MODULE])
        self.assertEqual(self.read_marker(), "1.0.1\n")
        self.assertEqual(os.listdir(os.path.dirname(self.bundle)), ["Halvix.app"])

    def test_missing_network_module_fails_the_check_only(self):
        os.remove(os.path.join(self.bundle, "Contents", "MacOS", NET_MODULE))
        self.publish("v2.0.3", package_version="2.0.3")
        window = self.start_bundle()
        module = os.path.join(self.bundle, "Contents", "MacOS", NET_MODULE)
        self.wait_stderr("orv-update: check failed: Failed to load the network module %s: %s: cannot open shared "
                         "object file: No such file or directory\n" % (module, module))
        self.assertEqual(self.log.requests(self.since, FEED_HOST), [])
        # The window works on; quitting installs nothing.
        self.quit_with_keys(window)
        self.assertEqual(len(orv_lines(self.program.stderr())), 1, self.context())
        self.assertEqual(self.read_marker(), "1.0.1\n")


if __name__ == "__main__":
    e2e.main()
