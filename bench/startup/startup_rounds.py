#!/usr/bin/env python3
"""Start-up rounds for compare.sh, run inside tests/e2e/support/netns-run: launch-to-load time, first paint, memory.

Each round starts every program once, each with a fresh home, the order rotating from round to round: the time
from launch to the server's receipt of the page's "load" report (both taken with time.time()); first paint, the
page's first-contentful-paint entry (engine-reported, as wall-clock time); then, after the settle time, the memory
of the program and all its descendants: summed PSS, and unique memory, each physical page counted once (from
/proc/PID/pagemap, which gives page frame numbers to root only). Prints one line per run, a table of medians and
per-round ratios of the first program to the others (median and spread).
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
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--disable-quic"]


def halvix_command(path):
    def command(env):
        folder = e2e.config_dir(env)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".first-run-done"), "wb") as f:
            f.write(b"1")
        return [path]
    return command


def minimal_command(path):
    def command(env):
        # The same settings as the shell where no GPU render node exists: tiles painted on the processor, one
        # thread per usable core, at most four.
        if not glob.glob("/dev/dri/renderD*"):
            env.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
            env.setdefault("WEBKIT_SKIA_CPU_PAINTING_THREADS", str(min(max(len(os.sched_getaffinity(0)), 1), 4)))
        return [path, APP_URL]
    return command


def chromium_command(path):
    def command(env):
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


def one_run(name, command, log, settle):
    env = e2e.fresh_env(name)
    argv = command(env)
    program = e2e.Program(argv, env, name)
    try:
        found = e2e.wait_until(lambda: log.reports(program.started, "load", APP_URL)
                               or program.wait(0) is not None, 90)
        reports = log.reports(program.started, "load", APP_URL)
        if not found or not reports:
            print("  %s: no load report (exit status %s); stderr tail:\n%s"
                  % (name, program.wait(0), program.stderr()[-1500:]), flush=True)
            return None
        load_ms = (reports[0]["t"] - program.started) * 1000.0
        time.sleep(settle)
        paints = log.reports(program.started, "paint", APP_URL)
        paint_ms = paints[0]["data"]["at"] / 1000.0 - program.started if paints else None
        tree = program.tree()
        return {"load": load_ms, "paint": paint_ms * 1000.0 if paint_ms is not None else None,
                "pss": e2e.pss_kib(tree) / 1024.0, "unique": unique_mib(tree), "processes": len(tree)}
    finally:
        stop(program)


def fmt(value, spec):
    return "-" if value is None else spec % value


def median_of(runs, key):
    values = [r[key] for r in runs if r[key] is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after load before sampling memory")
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
    names = [name for name, _ in programs]
    rounds = []  # per round: name -> result or None
    for r in range(args.rounds):
        results = {}
        for k in range(len(programs)):
            name, command = programs[(r + k) % len(programs)]
            result = one_run(name.split()[0], command, log, args.settle)
            results[name] = result
            if result:
                print("round %d  %-22s load %7.0f ms  first paint %7s ms  PSS %7.1f MiB  unique %7.1f MiB  (%d processes)"
                      % (r + 1, name, result["load"], fmt(result["paint"], "%.0f"), result["pss"], result["unique"],
                         result["processes"]), flush=True)
            time.sleep(0.5)
        rounds.append(results)

    keys = [("load", "load ms"), ("paint", "paint ms"), ("pss", "PSS MiB"), ("unique", "unique MiB")]
    print()
    print("%-22s %5s" % ("median of", "runs") + "".join(" %12s" % label for _, label in keys) + " %10s" % "processes")
    for name in names:
        runs = [rd[name] for rd in rounds if rd.get(name)]
        print("%-22s %5d" % (name, len(runs)) + "".join(
            " %12s" % fmt(median_of(runs, key), "%.1f" if key in ("pss", "unique") else "%.0f") for key, _ in keys)
            + " %10s" % fmt(median_of(runs, "processes"), "%d"))

    # Ratios within each round, so that a slow moment of the machine weighs on both sides alike.
    if len(names) > 1:
        print()
        print("%-34s" % "ratio per round: median [min-max]" + "".join(" %18s" % label.split()[0] for _, label in keys))
        first = names[0]
        for other in names[1:]:
            cells = []
            for key, _ in keys:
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
    return 0 if all(any(rd.get(name) for rd in rounds) for name in names) else 1


if __name__ == "__main__":
    sys.exit(main())
