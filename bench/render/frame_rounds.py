#!/usr/bin/env python3
"""Frame-rate rounds for compare.sh, run inside tests/e2e/support/netns-run: each page's own requestAnimationFrame rate.

The pages (light.html, heavy.html, with frames.js inlined) are served as https://app.halvix.cloud/ from the test
server's extra root, so that the shell opens them as its web app and Chromium as an --app window of the same size.
Each page runs its phases and reports "frames" (per phase: frames a second, frames that came more than 50 ms after
the one before, the longest gap). Right after that report the memory of the program and its descendants is taken
(unique memory, each physical page counted once, as in the start-up comparison). Rounds rotate the order of the
programs. Prints one line per run, medians and the per-round ratios of the first program to the others.
"""
import argparse
import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "startup"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e", "support"))
import e2e  # noqa: E402
import startup_rounds  # noqa: E402

APP_URL = startup_rounds.APP_URL
PAGES = ("light", "heavy")
WINDOW = (1440, 900)  # the shell's main window


def page_text(name, seconds):
    with open(os.path.join(here, "frames.js"), encoding="utf-8") as f:
        frames = f.read()
    with open(os.path.join(here, name + ".html"), encoding="utf-8") as f:
        text = f.read()
    return text.replace("/*frames.js*/", frames).replace("/*seconds*/5", repr(seconds))


def serve(text):
    folder = os.path.join(os.environ["HALVIX_E2E_EXTRA_ROOT"], "app.halvix.cloud")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as f:
        f.write(text)


def halvix_command(path, extra_env):
    first_run_done = startup_rounds.halvix_command(path)

    def command(env):
        for name, value in extra_env:
            env[name] = value
        return first_run_done(env, len(os.sched_getaffinity(0)))
    return command


def chromium_command(path):
    base = startup_rounds.chromium_command(path)

    def command(env):
        return base(env, len(os.sched_getaffinity(0))) + ["--window-size=%d,%d" % WINDOW]
    return command


def one_run(name, command, log, timeout):
    env = e2e.fresh_env(name.split()[0])
    program = e2e.Program(command(env), env, name.split()[0])
    try:
        done = e2e.wait_until(lambda: log.reports(program.started, "frames", APP_URL)
                              or program.wait(0) is not None, timeout)
        reports = log.reports(program.started, "frames", APP_URL)
        if not done or not reports:
            print("  %s: no frames report (exit status %s); stderr tail:\n%s"
                  % (name, program.wait(0), program.stderr()[-1500:]), flush=True)
            return None
        tree = program.tree()
        data = reports[0]["data"]
        return {"phases": data["phases"], "inner": data["inner"], "unique": startup_rounds.unique_mib(tree)}
    finally:
        startup_rounds.stop(program)


def spread(values, spec):
    return (spec + " [" + spec + "-" + spec + "]") % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=5.0, help="length of each measured phase")
    parser.add_argument("--pages", default=",".join(PAGES))
    parser.add_argument("--halvix")
    parser.add_argument("--variant", action="append", default=[], metavar="LABEL:NAME=VALUE,...",
                        help="also run halvix with these environment variables, under LABEL")
    parser.add_argument("--chromium")
    args = parser.parse_args()

    programs = []
    if args.halvix:
        programs.append(("halvix", halvix_command(args.halvix, [])))
        for variant in args.variant:
            label, _, settings = variant.partition(":")
            pairs = [tuple(s.split("=", 1)) for s in settings.split(",") if s]
            if not label or any(len(p) != 2 for p in pairs):
                parser.error("--variant LABEL:NAME=VALUE,...")
            programs.append((label, halvix_command(args.halvix, pairs)))
    if args.chromium:
        programs.append(("chromium --app", chromium_command(args.chromium)))
    pages = [p for p in args.pages.split(",") if p]
    if not programs or any(p not in PAGES for p in pages):
        print("nothing to measure, or an unknown page (pages: %s)" % ", ".join(PAGES), file=sys.stderr)
        return 2

    log = e2e.ServerLog()
    timeout = 60 + 3 * args.seconds
    results = {}  # (page, program) -> list per round (None for a failed run)
    for r in range(args.rounds):
        for page in pages:
            serve(page_text(page, args.seconds))
            for k in range(len(programs)):
                name, command = programs[(r + k) % len(programs)]
                result = one_run(name, command, log, timeout)
                results.setdefault((page, name), []).append(result)
                if result:
                    print("round %d  %-6s %-16s " % (r + 1, page, name) + "  ".join(
                        "%s %5.1f fps (%d over 50 ms, worst %d ms)" % (phase, v["fps"], v["long"], v["worst_ms"])
                        for phase, v in result["phases"].items())
                        + "  unique %6.1f MiB  viewport %dx%d" % (result["unique"], *result["inner"]), flush=True)
                time.sleep(0.5)

    names = [name for name, _ in programs]
    print()
    print("%-6s %-10s %-16s %5s %20s %22s %22s" % ("page", "phase", "program", "runs", "fps median [min-max]",
                                                   "over 50 ms med [min-max]", "unique MiB med [min-max]"))
    for page in pages:
        phases = []
        for runs in (results.get((page, n), []) for n in names):
            for run in runs:
                for phase in (run or {}).get("phases", {}):
                    if phase not in phases:
                        phases.append(phase)
        for phase in phases:
            for name in names:
                runs = [x for x in results.get((page, name), []) if x and phase in x["phases"]]
                if not runs:
                    continue
                print("%-6s %-10s %-16s %5d %20s %22s %22s" % (
                    page, phase, name, len(runs), spread([x["phases"][phase]["fps"] for x in runs], "%.1f"),
                    spread([x["phases"][phase]["long"] for x in runs], "%d"),
                    spread([x["unique"] for x in runs], "%.0f")))
    # Ratios within each round, so that a slow moment of the machine weighs on both sides alike.
    if len(names) > 1:
        print()
        print("frame-rate ratio per round: median [min-max]")
        for page in pages:
            for other in names[1:]:
                first_runs, other_runs = results.get((page, names[0]), []), results.get((page, other), [])
                for phase in (first_runs[0] or {}).get("phases", {}) if first_runs else {}:
                    ratios = [a["phases"][phase]["fps"] / b["phases"][phase]["fps"]
                              for a, b in zip(first_runs, other_runs)
                              if a and b and phase in a["phases"] and phase in b["phases"] and b["phases"][phase]["fps"]]
                    if ratios:
                        print("  %-6s %-10s %s / %s: %s" % (page, phase, names[0], other, spread(ratios, "%.2f")))
    complete = all(results.get((page, name)) and all(results[(page, name)]) for page in pages for name in names)
    return 0 if complete else 1


if __name__ == "__main__":
    sys.exit(main())
