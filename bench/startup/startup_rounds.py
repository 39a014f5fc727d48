#!/usr/bin/env python3
"""Start-up rounds for compare.sh, run inside tests/e2e/support/netns-run: launch-to-load time, content on screen, memory.

Each round starts every program once in every set-up (all cores; 2 cores pinned with taskset), each with a fresh
home, the order rotating from round to round. Measured from launch (time.time()): load, the server's receipt of the
page's "load" report; content on screen, the first moment a pixel of the page's background reads back from the
program's window (polled every few milliseconds, each read one request to the X server); first paint, the page's
first-contentful-paint entry (engine-reported, wall-clock; it may come before a frame reaches the screen). Then,
once a WebKit view is composited (its web process runs the compositor thread; at most COMPOSITED_WAIT s) and the
settle time has passed, the memory of the program and all its descendants: summed PSS, and unique memory, each
physical page counted once (from /proc/PID/pagemap, which gives page frame numbers to root only). Prints one line
per run, a table of medians per set-up and per-round ratios of the first program to the others (median and spread).
"""
import argparse
import glob
import os
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "support"))
import e2e  # noqa: E402

APP_URL = "https://app.halvix.cloud/"
PAGE_BACKGROUND = (0xf4, 0xf1, 0xea)  # the start page's body (tests/e2e/webapp/common/style.css)
COMPOSITED_WAIT = 5.0
PINNED_CORES = 2
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--disable-quic"]


def halvix_command(path):
    def command(env, cores):
        folder = e2e.config_dir(env)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".first-run-done"), "wb") as f:
            f.write(b"1")
        return [path]
    return command


def minimal_command(path):
    def command(env, cores):
        # The same settings as the shell where no GPU render node exists: tiles painted on the processor, one
        # thread per usable core, at most eight. Compositing stays WebKit's default from the start.
        if not glob.glob("/dev/dri/renderD*"):
            env.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
            env.setdefault("WEBKIT_SKIA_CPU_PAINTING_THREADS", str(min(max(cores, 1), 8)))
        return [path, APP_URL]
    return command


def chromium_command(path):
    def command(env, cores):
        profile = os.path.join(env["HALVIX_E2E_RUN"], "chromium-profile")
        # Chromium trusts NSS, not the system bundle; pin the test server's key instead (needs --user-data-dir).
        return [path, "--app=" + APP_URL, "--user-data-dir=" + profile,
                "--ignore-certificate-errors-spki-list=" + os.environ["HALVIX_E2E_SPKI"]] + CHROMIUM_FLAGS
    return command


PAGE = 4096
PFN_MASK = (1 << 55) - 1
# 1 for a byte whose top bit is set: the top byte of a pagemap entry holds "present" in its top bit.
TOP_BIT = bytes(1 if b & 0x80 else 0 for b in range(256))


def resident_ranges(pid):
    """(start, end) of the mappings that hold resident pages, from /proc/PID/smaps."""
    ranges, current = [], None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                start, end = (int(x, 16) for x in first.split("-"))
                current = (start, end)
            elif first == "Rss:" and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def unique_mib(pids):
    """Memory of the processes with every physical page counted once; vanished processes count 0."""
    frames = set()
    for pid in pids:
        try:
            ranges = resident_ranges(pid)
            with open("/proc/%d/pagemap" % pid, "rb", buffering=0) as pagemap:
                for start, end in ranges:
                    first, count = start // PAGE, (end - start) // PAGE
                    while count > 0:
                        n = min(count, 1 << 17)
                        pagemap.seek(first * 8)
                        chunk = pagemap.read(n * 8)
                        present = chunk[7::8].translate(TOP_BIT)
                        i = present.find(1)
                        while i != -1:
                            frames.add(int.from_bytes(chunk[i * 8:i * 8 + 8], "little") & PFN_MASK)
                            i = present.find(1, i + 1)
                        first += n
                        count -= n
        except OSError:
            pass
    frames.discard(0)  # no frame numbers without the right to see them
    return len(frames) * PAGE / (1024.0 * 1024.0)


def stop(program):
    tree = program.tree()
    for pid in tree:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    if not e2e.wait_until(lambda: not [p for p in tree if e2e.alive(p)], 10):
        program.kill()
        for pid in tree:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    program.wait(10)


class ScreenWatch:
    """Finds the window a program opened (the largest viewable top-level window not there before it started) and
    tells when the page's background first reads back from it, near its bottom right corner."""

    def __init__(self, display):
        self.display = display
        self.before = {w["id"] for w in display.windows()}
        self.window = None
        self.content_at = None

    def poll(self):
        if self.content_at is not None:
            return
        if self.window is None:
            mine = [w for w in self.display.windows() if w["id"] not in self.before and w["width"] >= 200
                    and w["height"] >= 200]
            if not mine:
                return
            self.window = max(mine, key=lambda w: w["width"] * w["height"])
        w = self.window
        pixel = self.display.grab(w, w["width"] - 24, w["height"] - 24, 1, 1)
        now = time.time()
        if pixel is None:
            self.window = None  # gone, or replaced: look again
        elif pixel[0][0] == PAGE_BACKGROUND:
            self.content_at = now


def one_run(name, command, log, settle, display, cpus):
    env = e2e.fresh_env(name)
    argv = command(env, len(cpus) if cpus else len(os.sched_getaffinity(0)))
    if cpus:
        argv = ["taskset", "-c", ",".join(str(c) for c in cpus)] + argv
    watch = ScreenWatch(display)
    program = e2e.Program(argv, env, name)
    try:
        deadline = program.started + 90
        reports, next_log_read = [], 0.0
        while time.time() < deadline and program.wait(0) is None:
            watch.poll()
            if not reports and time.time() >= next_log_read:
                reports = log.reports(program.started, "load", APP_URL)
                next_log_read = time.time() + 0.05
            if reports and watch.content_at is not None:
                break
            time.sleep(0.002)
        if not reports:
            print("  %s: no load report (exit status %s); stderr tail:\n%s"
                  % (name, program.wait(0), program.stderr()[-1500:]), flush=True)
            return None
        load_ms = (reports[0]["t"] - program.started) * 1000.0
        screen_ms = (watch.content_at - program.started) * 1000.0 if watch.content_at is not None else None
        composited_ms = None
        if name != "chromium":
            if e2e.wait_until(lambda: e2e.compositor_running(program.tree()), COMPOSITED_WAIT, 0.01):
                composited_ms = (time.time() - program.started) * 1000.0
        time.sleep(settle)
        paints = log.reports(program.started, "paint", APP_URL)
        paint_ms = paints[0]["data"]["at"] / 1000.0 - program.started if paints else None
        tree = program.tree()
        return {"load": load_ms, "screen": screen_ms, "paint": paint_ms * 1000.0 if paint_ms is not None else None,
                "composited": composited_ms, "pss": e2e.pss_kib(tree) / 1024.0, "unique": unique_mib(tree),
                "processes": len(tree)}
    finally:
        stop(program)


def fmt(value, spec):
    return "-" if value is None else spec % value


def median_of(runs, key):
    values = [r[key] for r in runs if r[key] is not None]
    return statistics.median(values) if values else None


def setups(pin):
    """(label, cpus or None): all cores, and PINNED_CORES cores where this machine has more than that."""
    usable = sorted(os.sched_getaffinity(0))
    out = [("all %d cores" % len(usable), None)]
    if pin and len(usable) > PINNED_CORES:
        out.append(("%d pinned cores" % PINNED_CORES, usable[-PINNED_CORES:]))
    elif pin:
        print("only %d usable cores: no pinned set-up" % len(usable), flush=True)
    return out


KEYS = [("load", "load ms"), ("screen", "screen ms"), ("paint", "paint ms"), ("composited", "compos. ms"),
        ("pss", "PSS MiB"), ("unique", "unique MiB")]
RATIO_KEYS = ["load", "screen", "paint", "pss", "unique"]


def report(names, rounds, label):
    print()
    print("== %s ==" % label)
    print("%-22s %5s" % ("median of", "runs") + "".join(" %11s" % title for _, title in KEYS) + " %10s" % "processes")
    for name in names:
        runs = [rd[name] for rd in rounds if rd.get(name)]
        print("%-22s %5d" % (name, len(runs)) + "".join(
            " %11s" % fmt(median_of(runs, key), "%.1f" if key in ("pss", "unique") else "%.0f") for key, _ in KEYS)
            + " %10s" % fmt(median_of(runs, "processes"), "%d"))
    # Ratios within each round, so that a slow moment of the machine weighs on both sides alike.
    if len(names) > 1:
        print("%-34s" % "ratio per round: median [min-max]" + "".join(" %18s" % key for key in RATIO_KEYS))
        first = names[0]
        for other in names[1:]:
            cells = []
            for key in RATIO_KEYS:
                ratios = [rd[first][key] / rd[other][key] for rd in rounds
                          if rd.get(first) and rd.get(other) and rd[first][key] and rd[other][key]]
                cells.append("%.2f [%.2f-%.2f]" % (statistics.median(ratios), min(ratios), max(ratios))
                             if ratios else "-")
            print("%-34s" % (first + " / " + other) + "".join(" %18s" % c for c in cells))
        for other in names[1:]:
            diffs = [rd[first]["unique"] - rd[other]["unique"] for rd in rounds if rd.get(first) and rd.get(other)]
            if diffs:
                print("unique MiB, %s - %s: median %+.1f [%+.1f to %+.1f]"
                      % (first, other, statistics.median(diffs), min(diffs), max(diffs)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after compositing before sampling memory")
    parser.add_argument("--no-pin", action="store_true", help="all cores only")
    parser.add_argument("--halvix")
    parser.add_argument("--minimal")
    parser.add_argument("--chromium")
    args = parser.parse_args()

    programs = []
    if args.halvix:
        programs.append(("halvix", halvix_command(args.halvix)))
    if args.minimal:
        programs.append(("bench_minimal_webview", minimal_command(args.minimal)))
    if args.chromium:
        programs.append(("chromium --app", chromium_command(args.chromium)))
    if not programs:
        print("nothing to measure", file=sys.stderr)
        return 2

    log = e2e.ServerLog()
    display = e2e.X11()
    names = [name for name, _ in programs]
    plans = setups(not args.no_pin)
    with open("/proc/loadavg") as f:
        print("load average at start: %s" % f.read().strip(), flush=True)
    rounds = {label: [] for label, _ in plans}  # per set-up, per round: name -> result or None
    runs = [(label, cpus, name, command) for label, cpus in plans for name, command in programs]
    for r in range(args.rounds):
        results = {label: {} for label, _ in plans}
        for k in range(len(runs)):
            label, cpus, name, command = runs[(r + k) % len(runs)]
            result = one_run(name.split()[0], command, log, args.settle, display, cpus)
            results[label][name] = result
            if result:
                print("round %d  %-15s %-22s load %6.0f  screen %6s  paint %6s  composited %6s ms  PSS %6.1f  "
                      "unique %6.1f MiB  (%d processes)"
                      % (r + 1, label, name, result["load"], fmt(result["screen"], "%.0f"),
                         fmt(result["paint"], "%.0f"), fmt(result["composited"], "%.0f"), result["pss"],
                         result["unique"], result["processes"]), flush=True)
            time.sleep(0.5)
        for label, _ in plans:
            rounds[label].append(results[label])
    with open("/proc/loadavg") as f:
        print("load average at end: %s" % f.read().strip(), flush=True)

    for label, _ in plans:
        report(names, rounds[label], label)
    return 0 if all(any(rd.get(name) for rd in rounds[label]) for label, _ in plans for name in names) else 1


if __name__ == "__main__":
    sys.exit(main())
