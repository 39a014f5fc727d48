"""Helpers for end-to-end tests: entry into netns-run, fresh homes, the server log, process trees, the display's
windows and input, and ShellTestCase, the set-up and tear-down that every test of the program shares.

A test file calls e2e.main() instead of unittest.main(). Outside the namespace that re-runs the file under
netns-run (or exits with SKIP_CODE and the reason when it cannot: not root, no working unshare); inside it
runs the tests. HALVIX_E2E_DISPLAY chooses the display server: "x11" (Xvfb, the default) or "wayland" (headless
weston with the tests' input module); display() gives the matching helper, and the click, key and screenshot
helpers here work on either. Everything here uses the standard library plus the Debian tools that netns-run needs,
ImageMagick's import/convert for screenshots and xdotool for input under X11.
"""
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SUPPORT_DIR = os.path.dirname(os.path.abspath(__file__))
NETNS_RUN = os.path.join(SUPPORT_DIR, "netns-run")
SKIP_CODE = 77
APP_ID = "com.halvix.desktop"
APP_URL = "https://app.halvix.cloud/"
TITLE = "Halvix"  # the main window's title
FIRST_RUN_MARKER = ".first-run-done"
DISPLAY_SERVER = os.environ.get("HALVIX_E2E_DISPLAY", "x11")  # "x11" or "wayland"


def skip_reason():
    """Why the end-to-end tests cannot run on this machine, or None."""
    if os.geteuid() != 0:
        return "needs root (private network and mount namespace, port 443, bind mounts)"
    if shutil.which("unshare") is None:
        return "unshare (util-linux) is not installed"
    try:
        probe = subprocess.run(["unshare", "--net", "--mount", "true"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "unshare --net --mount cannot run: %s" % e
    if probe.returncode != 0:
        return "unshare --net --mount fails here: %s" % probe.stderr.decode(errors="replace").strip()
    # Missing Xvfb, openssl or ImageMagick is a set-up fault (scripts/install-deps.sh) and fails, never skips.
    return None


PROGRAM = None  # the program under test: the first command-line argument of the test file


def needs_positions(test):
    """Marks a test that places or measures windows on the screen: Wayland keeps positions from clients."""
    return unittest.skipIf(DISPLAY_SERVER == "wayland", "Wayland gives clients no window positions")(test)


def main():
    """unittest.main() inside the namespace; outside, re-run this file under netns-run or skip."""
    global PROGRAM
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        print("usage: %s PROGRAM [unittest options]" % sys.argv[0], file=sys.stderr)
        sys.exit(2)
    if os.environ.get("HALVIX_E2E_NS") != "1":
        reason = skip_reason()
        if reason:
            print("SKIPPED: " + reason, flush=True)
            sys.exit(SKIP_CODE)
        script = os.path.abspath(sys.argv[0])
        os.execv(NETNS_RUN, [NETNS_RUN, sys.executable, script] + sys.argv[1:])
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(module="__main__", verbosity=2)


def wait_until(predicate, timeout, interval=0.1):
    """Calls predicate until it returns something truthy; returns that, or None after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


class ServerLog:
    """The test server's JSON-lines log of requests and page reports."""

    def __init__(self, path=None):
        self.path = path or os.environ["HALVIX_E2E_LOG"]

    def records(self, since=0.0, kind=None):
        out = []
        with open(self.path, encoding="utf-8") as f:
            for line in f:
                if not line.endswith("\n"):
                    break  # a line still being written
                record = json.loads(line)
                if record["t"] >= since and (kind is None or record["kind"] == kind):
                    out.append(record)
        return out

    def requests(self, since=0.0, host=None, path=None):
        return [r for r in self.records(since, "request")
                if (host is None or r["host"] == host) and (path is None or r["path"] == path)]

    def reports(self, since=0.0, event=None, href=None):
        return [r for r in self.records(since, "report")
                if (event is None or r["event"] == event) and (href is None or r["href"] == href)]

    def wait_report(self, since, event, href=None, timeout=30.0):
        """The first report of that event (and address) after since, or None."""
        found = wait_until(lambda: self.reports(since, event, href), timeout)
        return found[0] if found else None


def fresh_env(name):
    """An environment with a new, empty HOME and XDG folders under the run's work folder."""
    base = os.path.join(os.environ["HALVIX_E2E_WORK"], "runs", name)
    n = 0
    while os.path.exists("%s-%d" % (base, n)):
        n += 1
    root = "%s-%d" % (base, n)
    home = os.path.join(root, "home")
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               HALVIX_E2E_RUN=root)
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        os.makedirs(env[key])
    # Short, whatever the test's name: socket paths inside it must fit in 108 bytes.
    runtimes = os.path.join(os.environ["HALVIX_E2E_WORK"], "rt")
    os.makedirs(runtimes, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(dir=runtimes)  # 0700
    # The sandboxed web process finds the compositor only at $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY: a hard link
    # to the socket is the same socket.
    display = env.get("WAYLAND_DISPLAY")
    if display and os.path.isabs(display):
        os.link(display, os.path.join(env["XDG_RUNTIME_DIR"], os.path.basename(display)))
        env["WAYLAND_DISPLAY"] = os.path.basename(display)
    return env


def config_dir(env):
    """The program's configuration folder for that environment."""
    return os.path.join(env["XDG_CONFIG_HOME"], APP_ID)


def process_tree(pid):
    """pid and all its living descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        if os.path.exists("/proc/%d" % p):
            tree.append(p)
            todo.extend(children.get(p, []))
    return tree


def compositor_running(pids):
    """True when a web process among pids runs WebKit's compositor thread (it exists only while composited)."""
    for pid in pids:
        try:
            with open("/proc/%d/comm" % pid) as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                    if "Compositor" in f.read():
                        return True
        except OSError:
            pass
    return False


def alive(pid):
    """True while pid exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def pss_kib(pids):
    """Sum of the proportional set sizes (KiB) of those processes; vanished ones count 0."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


class Program:
    """A program started in its own session with output to files in its run folder."""

    def __init__(self, argv, env, name="program"):
        run = env.get("HALVIX_E2E_RUN") or os.environ["HALVIX_E2E_WORK"]
        self.stdout_path = os.path.join(run, name + ".stdout")
        self.stderr_path = os.path.join(run, name + ".stderr")
        self.started = time.time()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True)
        self.pid = self.proc.pid

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def tree(self):
        return process_tree(self.pid)

    def wait(self, timeout):
        """The exit status, or None while it still runs after timeout seconds."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        """Ends the whole tree for good; for clean-up only."""
        for pid in self.tree():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.wait(10)


# --- X11, through libX11 (no window manager runs under Xvfb) ---

class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("more_funcs", ctypes.c_void_p * 4)]


# A window that vanishes between listing and reading would otherwise end the process through Xlib's default
# handler. Module-level so that the callback outlives every connection.
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_x_error = _X_ERROR_HANDLER(lambda display, event: 0)
_IS_VIEWABLE = 2
_CLIENT_MESSAGE = 33


class X11:
    """A connection to $DISPLAY for finding, measuring and closing top-level windows."""

    def __init__(self):
        lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_void_p)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                              ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_XEvent)]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler.argtypes = [_X_ERROR_HANDLER]
        lib.XSetErrorHandler(_ignore_x_error)
        self._lib = lib
        self._dpy = lib.XOpenDisplay(None)
        if not self._dpy:
            raise RuntimeError("cannot open display %s" % os.environ.get("DISPLAY"))
        self._root = lib.XDefaultRootWindow(self._dpy)

    def close(self):
        if self._dpy:
            self._lib.XCloseDisplay(self._dpy)
            self._dpy = None

    def windows(self):
        """Viewable top-level windows as dicts: id, name, x, y, width, height (screen pixels)."""
        lib, dpy = self._lib, self._dpy
        lib.XSync(dpy, 0)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not lib.XQueryTree(dpy, self._root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                              ctypes.byref(count)):
            return []
        ids = [kids[i] for i in range(count.value)]
        if count.value:
            lib.XFree(ctypes.cast(kids, ctypes.c_void_p).value)
        out = []
        for wid in ids:
            attrs = _XWindowAttributes()
            if not lib.XGetWindowAttributes(dpy, wid, ctypes.byref(attrs)) or attrs.map_state != _IS_VIEWABLE:
                continue
            name = ctypes.c_void_p()
            title = ""
            if lib.XFetchName(dpy, wid, ctypes.byref(name)) and name.value:
                title = ctypes.string_at(name.value).decode("utf-8", "replace")
                lib.XFree(name.value)
            x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            lib.XTranslateCoordinates(dpy, wid, self._root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                      ctypes.byref(child))
            out.append({"id": wid, "name": title, "x": x.value, "y": y.value,
                        "width": attrs.width, "height": attrs.height})
        return out

    def wait_window(self, name, timeout=30.0):
        """The first viewable top-level window with exactly that title, or None."""
        found = wait_until(lambda: [w for w in self.windows() if w["name"] == name], timeout)
        return found[0] if found else None

    def wm_class(self, window):
        """The window's WM_CLASS as (instance name, class name), or None when it has none."""
        class ClassHint(ctypes.Structure):
            _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]
        lib = self._lib
        lib.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ClassHint)]
        hint = ClassHint()
        if not lib.XGetClassHint(self._dpy, window["id"], ctypes.byref(hint)):
            return None
        names = tuple(ctypes.string_at(p).decode("utf-8", "replace") if p else "" for p in (hint.res_name,
                                                                                             hint.res_class))
        for p in (hint.res_name, hint.res_class):
            if p:
                lib.XFree(p)
        return names

    def request_close(self, window):
        """Asks the window's owner to close it, as a window manager's close button does (WM_DELETE_WINDOW)."""
        lib, dpy = self._lib, self._dpy
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window["id"]
        event.xclient.message_type = lib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = lib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.l[1] = 0  # CurrentTime
        lib.XSendEvent(dpy, window["id"], 0, 0, ctypes.byref(event))
        lib.XFlush(dpy)

    def click_at(self, x, y, button=1, modifiers=()):
        """A click at screen point (x, y); modifiers like ("ctrl",) are held meanwhile."""
        # No --sync: it waits for pointer motion (some 15 s), and there is none when the pointer already rests there.
        argv = ["mousemove", x, y]
        for key in modifiers:
            argv += ["keydown", key]
        argv += ["click", button]
        for key in modifiers:
            argv += ["keyup", key]
        xdotool(*argv)

    def press(self, combo):
        """Types a key combination such as "ctrl+shift+h" into the focused window."""
        xdotool("key", "--clearmodifiers", combo)

    def resize(self, window, width, height):
        xdotool("windowsize", window["id"], width, height)

    def screenshot(self, path):
        """Saves the whole screen as PNG."""
        subprocess.run([_imagemagick("import"), "-window", "root", path], check=True, capture_output=True)
        return path

    def grab(self, window, x=0, y=0, width=None, height=None, step=1):
        """What the X server shows in that part of the window, read back in one request (a fraction of a
        millisecond for a few pixels): every step-th row, each a list of every step-th pixel as (r, g, b); None
        when the window is gone or not viewable."""
        lib = self._lib
        if not hasattr(self, "_get_image"):
            lib.XGetImage.restype = ctypes.POINTER(_XImage)
            lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            self._get_image = lib.XGetImage
        width = window["width"] - x if width is None else width
        height = window["height"] - y if height is None else height
        image = self._get_image(self._dpy, window["id"], x, y, width, height, 0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError("grab() reads 32-bit pixels, the window has %d" % im.bits_per_pixel)
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            shifts = [(mask & -mask).bit_length() - 1 for mask in (im.red_mask, im.green_mask, im.blue_mask)]
            rows = []
            order = "little" if im.byte_order == 0 else "big"
            for row in range(0, im.height, step):
                line = data[row * im.bytes_per_line:row * im.bytes_per_line + 4 * im.width]
                words = [int.from_bytes(line[i:i + 4], order) for i in range(0, len(line), 4 * step)]
                rows.append([((w >> shifts[0]) & 255, (w >> shifts[1]) & 255, (w >> shifts[2]) & 255) for w in words])
            return rows
        finally:
            image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))


# --- Wayland: headless weston with the tests' module (support/weston/halvix_test_seat.c) ---

# evdev codes of the keys and buttons that tests use.
_EVDEV_KEYS = dict(zip("qwertyuiop", range(16, 26)), **dict(zip("asdfghjkl", range(30, 39))),
                   **dict(zip("zxcvbnm", range(44, 51))))
_EVDEV_KEYS.update(ctrl=29, shift=42, alt=56, Return=28, Escape=1)
_EVDEV_BUTTONS = {1: 272, 2: 274, 3: 273}


class Weston:
    """The compositor that netns-run started, driven through its test module's FIFO.

    A window is the geometry that its client declares: GTK's own title bar included, its shadow not. Its id is
    its title, since a compositor's windows have no other name here.
    """

    def __init__(self):
        self.fifo = os.environ["HALVIX_WESTON_FIFO"]
        self._asked = 0

    def _send(self, *lines):
        # Non-blocking: a compositor that is gone fails the call (ENXIO) instead of hanging it.
        fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, "".join(line + "\n" for line in lines).encode("utf-8"))
        finally:
            os.close(fd)

    def _ask(self, command, suffix):
        """Sends a command that writes a file and returns that file's path once it is there."""
        self._asked += 1
        path = os.path.join(os.environ["HALVIX_E2E_WORK"], "weston-answer-%d-%d%s" % (os.getpid(), self._asked, suffix))
        self._send("%s %s" % (command, path))
        if not wait_until(lambda: os.path.exists(path), 10, 0.02):
            raise RuntimeError("weston's test module did not answer %r" % command)
        return path

    def windows(self):
        path = self._ask("windows", ".txt")
        out = []
        with open(path, encoding="utf-8") as f:
            for line in f:
                x, y, width, height, app_id, title = line.rstrip("\n").split(" ", 5)
                if title:
                    out.append({"id": title, "name": title, "x": int(x), "y": int(y), "width": int(width),
                                "height": int(height), "app_id": None if app_id == "-" else app_id})
        os.unlink(path)
        return out

    def wait_window(self, name, timeout=30.0):
        found = wait_until(lambda: [w for w in self.windows() if w["name"] == name], timeout)
        return found[0] if found else None

    def request_close(self, window):
        """Asks the window's client to close it, as a title bar's close button does (xdg_toplevel.close)."""
        self._send("close " + window["name"])

    def click_at(self, x, y, button=1, modifiers=()):
        code = _EVDEV_BUTTONS[button]
        keys = [_EVDEV_KEYS[k] for k in modifiers]
        self._send(*(["move %d %d" % (x, y)] + ["key %d 1" % k for k in keys] +
                     ["button %d 1" % code, "button %d 0" % code] + ["key %d 0" % k for k in reversed(keys)]))

    def press(self, combo):
        keys = [_EVDEV_KEYS[k] for k in combo.split("+")]
        self._send(*(["key %d 1" % k for k in keys] + ["key %d 0" % k for k in reversed(keys)]))

    def resize(self, window, width, height):
        """Asks the window for a new size, as a compositor's resize does (geometry size, title bar included)."""
        self._send("size %d %d %s" % (width, height, window["name"]))

    def screenshot(self, path):
        """Saves the compositor's last frame as PNG."""
        frame = self._ask("shot", ".ppm")
        subprocess.run([_imagemagick("convert"), frame, path], check=True, capture_output=True)
        os.unlink(frame)
        return path


_DISPLAY = None


def display():
    """The helper for the display server that this run uses (one connection for the whole run)."""
    global _DISPLAY
    if _DISPLAY is None:
        _DISPLAY = Weston() if DISPLAY_SERVER == "wayland" else X11()
    return _DISPLAY


def _imagemagick(tool):
    # /usr/local/bin may hold a stand-in for convert; the Debian one is what the tests need.
    path = "/usr/bin/" + tool
    return path if os.path.exists(path) else tool


def screenshot(path):
    """Saves the whole screen as PNG."""
    return display().screenshot(path)


def colour_count(png, window):
    """Number of distinct colours inside the window's area of a screenshot."""
    crop = "%dx%d+%d+%d" % (window["width"], window["height"], window["x"], window["y"])
    out = subprocess.run([_imagemagick("convert"), png, "-crop", crop, "+repage", "-format", "%k", "info:"],
                         check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


def page_box(window, report, element_id):
    """Screen rectangle (x, y, width, height) of an element that a page's load report measured.

    The web view fills the window's bottom left (a menu bar may sit above it), and the report gives the
    viewport size and each element's box in it.
    """
    width, height = report["data"]["inner"]
    left, top = window["x"], window["y"] + window["height"] - height
    x, y, w, h = report["data"]["boxes"][element_id]
    return left + x, top + y, w, h


def click(window, report, element_id, button=1, modifiers=()):
    """Clicks the middle of a measured element; modifiers like ("ctrl",) are held meanwhile."""
    x, y, w, h = page_box(window, report, element_id)
    display().click_at(x + w // 2, y + h // 2, button, modifiers)


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, capture_output=True, timeout=30)


def press(combo):
    """Types a key combination such as "ctrl+q" into the focused window."""
    display().press(combo)


def focus_page(window):
    """A click on an empty part of the page near the window's bottom, so that typed keys reach the window."""
    display().click_at(window["x"] + window["width"] // 2, window["y"] + window["height"] - 40)


def xdg_open_calls():
    """The argument lists that programs handed to xdg-open so far (netns-run's recording stand-in)."""
    path = os.path.join(os.environ["HALVIX_E2E_WORK"], "xdg-open.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


class ShellTestCase(unittest.TestCase):
    """One program run per test in a fresh home: self.env, self.log (ServerLog), self.display (X11 or Weston),
    self.program.

    start() launches the program and sets self.since, the time that the server log is read from; clean-up kills
    whatever still runs, also when a subclass's setUp fails. The wait_* helpers assert, with context() in the
    message.
    """

    def setUp(self):
        self.env = fresh_env(self.id().rsplit(".", 1)[-1])
        self.log = ServerLog()
        self.display = display()
        self.program = None
        self.since = time.time()
        self.addCleanup(self._end_program)

    def _end_program(self):
        if self.program is not None and self.program.wait(0) is None:
            self.program.kill()

    def mark_run_before(self):
        """Writes the first-run marker, so that window "main" opens the web app itself; returns the config folder."""
        folder = config_dir(self.env)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, FIRST_RUN_MARKER), "wb") as f:
            f.write(b"1")
        return folder

    def start(self, argv=None, name="halvix", extra_env=None):
        """Starts argv (the program under test by default) with the test's environment plus extra_env."""
        env = dict(self.env, **(extra_env or {}))
        self.since = time.time()
        self.program = Program(argv or [PROGRAM], env, name)
        return self.program

    def start_app(self, **start_args):
        """start(), then waits for the web app's load report (kept as self.start_page) and the main window."""
        self.start(**start_args)
        self.start_page = self.wait_report("load", APP_URL)
        return self.wait_window()

    def context(self):
        """What a failure message needs: what the server saw since the start and the program's stderr."""
        requests = ["%s %s%s%s" % (r["method"], r["host"], r["path"], "?" + r["query"] if r["query"] else "")
                    for r in self.log.requests(self.since)]
        reports = ["%s %s" % (r["event"], r["href"]) for r in self.log.reports(self.since)]
        stderr = self.program.stderr()[-4000:] if self.program is not None else "(not started)"
        return "\nrequests: %s\nreports: %s\nstderr:\n%s" % (requests, reports, stderr)

    def wait_report(self, event, href=None, since=None, timeout=60):
        """The first report of that event (and address) since self.since (or since); fails if none comes in
        timeout seconds or the program ends first."""
        since = self.since if since is None else since
        wait_until(lambda: self.log.reports(since, event, href) or self.program.wait(0) is not None, timeout)
        reports = self.log.reports(since, event, href)
        self.assertTrue(reports, "no %s report from %s (exit status %s)%s"
                        % (event, href, self.program.wait(0), self.context()))
        return reports[0]

    def wait_window(self, title=TITLE, timeout=20):
        """The viewable top-level window with that title; fails if none shows in timeout seconds."""
        window = self.display.wait_window(title, timeout=timeout)
        self.assertIsNotNone(window, "no window titled %r: %s%s" % (title, self.display.windows(), self.context()))
        return window

    def close_cleanly(self, window=None):
        """Closes the window (the main one by default) as a window manager would; the program must exit with 0."""
        self.display.request_close(window or self.wait_window())
        self.assertEqual(self.program.wait(30), 0, "exit status after closing the window" + self.context())
