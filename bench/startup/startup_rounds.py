#!/usr/bin/env python3
"""Start-up rounds for compare.sh, run inside tests/e2e/support/netns-run: launch-to-load time and tree PSS.

Each round starts every program once, in turn, each with a fresh home: the time from launch to the server's
receipt of the page's "load" report (both taken with time.time()), then, 2 s after that, the summed PSS of the
program and all its descendants. Prints one line per run and a table of medians.
"""
import argparse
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
    return lambda env: [path, APP_URL]


def chromium_command(path):
    def command(env):
        profile = os.path.join(env["HALVIX_E2E_RUN"], "chromium-profile")
        # Chromium trusts NSS, not the system bundle; pin the test server's key instead (needs --user-data-dir).
        return [path, "--app=" + APP_URL, "--user-data-dir=" + profile,
                "--ignore-certificate-errors-spki-list=" + os.environ["HALVIX_E2E_SPKI"]] + CHROMIUM_FLAGS
    return command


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
        tree = program.tree()
        pss_mib = e2e.pss_kib(tree) / 1024.0
        return load_ms, pss_mib, len(tree)
    finally:
        stop(program)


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
    results = {name: [] for name, _ in programs}
    for r in range(args.rounds):
        for name, command in programs:
            result = one_run(name.split()[0], command, log, args.settle)
            if result:
                results[name].append(result)
                print("round %d  %-22s load %7.0f ms  PSS %7.1f MiB  (%d processes)"
                      % (r + 1, name, result[0], result[1], result[2]), flush=True)
            time.sleep(0.5)

    print()
    print("%-22s %6s %16s %16s %10s" % ("program", "runs", "load ms median", "PSS MiB median", "processes"))
    for name, _ in programs:
        runs = results[name]
        if not runs:
            print("%-22s %6d %16s %16s %10s" % (name, 0, "-", "-", "-"))
            continue
        print("%-22s %6d %16.0f %16.1f %10d" % (
            name, len(runs), statistics.median(x[0] for x in runs), statistics.median(x[1] for x in runs),
            statistics.median(x[2] for x in runs)))
    return 0 if all(results[name] for name, _ in programs) else 1


if __name__ == "__main__":
    sys.exit(main())
