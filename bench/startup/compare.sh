#!/usr/bin/env bash
# Compares start-up of halvix, a bare WebKitGTK window and Chromium's app mode: launch-to-load time, content on
# screen and memory, with all cores and with 2 cores pinned (taskset), side by side in one run.
#
# Usage (as root): bench/startup/compare.sh [-n ROUNDS] [-b BUILD_DIR] [--no-chromium] [--no-pin] [--quick]
#   BUILD_DIR (default: build) holds halvix and bench/startup/bench_minimal_webview; a missing one is left out.
#   --no-pin: all cores only. --quick: one round without Chromium and a short settle (a smoke run for CI).
# All three load https://app.halvix.cloud/ from the local test server inside tests/e2e/support/netns-run, so
# nothing leaves the machine. Times from launch: to the server's receipt of the page's "load" report, and to the
# first read-back of the page's background from the window ("screen"). Memory: summed PSS and unique memory of
# the process and all its descendants, 2 s after a WebKit view is composited. Prints medians of N rounds and
# per-round ratios (see startup_rounds.py). Use a Release build (-b build-rel) for figures worth comparing.
# Debian's chromium package is installed here when missing (it is not a build or test dependency).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
rounds=5
build=build
chromium=1
settle=2
pin=1
while [ "$#" -gt 0 ]; do
  case $1 in
    -n) rounds=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    --no-chromium) chromium=0; shift ;;
    --no-pin) pin=0; shift ;;
    --quick) rounds=1; chromium=0; settle=0.5; shift ;;
    *) echo "usage: $0 [-n ROUNDS] [-b BUILD_DIR] [--no-chromium] [--no-pin] [--quick]" >&2; exit 2 ;;
  esac
done
case $build in /*) ;; *) build="$repo/$build" ;; esac
[ "$(id -u)" -eq 0 ] || { echo "compare.sh: needs root (network namespace)" >&2; exit 2; }

args=(--rounds "$rounds" --settle "$settle")
[ "$pin" = 1 ] || args+=(--no-pin)
if [ -x "$build/halvix" ]; then args+=(--halvix "$build/halvix"); else echo "no $build/halvix: left out" >&2; fi
minimal="$build/bench/startup/bench_minimal_webview"
if [ -x "$minimal" ]; then args+=(--minimal "$minimal"); else echo "no $minimal: left out" >&2; fi
if [ "$chromium" = 1 ]; then
  . "$here/../chromium.sh"
  args+=(--chromium "$(chromium_path)")
fi

python=$(command -v /usr/bin/python3 || command -v python3)
exec "$repo/tests/e2e/support/netns-run" "$python" "$here/startup_rounds.py" "${args[@]}"
