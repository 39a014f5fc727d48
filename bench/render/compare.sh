#!/usr/bin/env bash
# Compares the frame rate of halvix and Chromium's app mode (--disable-gpu) on two pages that measure their own
# requestAnimationFrame rate: light (30 animated cards, then scrolling a 3,000-row list) and heavy (300 animated
# cards with shadows).
#
# Usage (as root): bench/render/compare.sh [-n ROUNDS] [-b BUILD_DIR] [-s SECONDS] [--no-chromium] [--quick]
#                                          [--variant LABEL:NAME=VALUE,...]...
#   BUILD_DIR (default: build) holds halvix. SECONDS (default 5) is the length of each measured phase.
#   --variant also runs halvix with those environment variables set, interleaved with the others (a variable the
#   user sets is never overridden by the shell, so this is how another rendering set-up is measured).
#   --quick: one short round of halvix alone (a smoke run for CI).
# Both load https://app.halvix.cloud/ from the local test server inside tests/e2e/support/netns-run, in a 1440x900
# window under its Xvfb (or weston, with HALVIX_E2E_DISPLAY=wayland). Prints each run, medians and spread, and
# per-round ratios. To keep other work off the measurement, pin it: taskset -c 6,7 bench/render/compare.sh ...
# Debian's chromium package is installed here when missing (it is not a build or test dependency).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
rounds=5
build=build
seconds=5
chromium=1
variants=()
while [ "$#" -gt 0 ]; do
  case $1 in
    -n) rounds=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    -s) seconds=$2; shift 2 ;;
    --no-chromium) chromium=0; shift ;;
    --variant) variants+=(--variant "$2"); shift 2 ;;
    --quick) rounds=1; chromium=0; seconds=0.5; shift ;;
    *) echo "usage: $0 [-n ROUNDS] [-b BUILD_DIR] [-s SECONDS] [--no-chromium] [--quick] [--variant LABEL:NAME=VALUE,...]" >&2
       exit 2 ;;
  esac
done
case $build in /*) ;; *) build="$repo/$build" ;; esac
[ "$(id -u)" -eq 0 ] || { echo "compare.sh: needs root (network namespace)" >&2; exit 2; }
[ -x "$build/halvix" ] || { echo "compare.sh: no $build/halvix" >&2; exit 2; }

args=(--rounds "$rounds" --seconds "$seconds" --halvix "$build/halvix" "${variants[@]}")
if [ "$chromium" = 1 ]; then
  . "$here/../chromium.sh"
  args+=(--chromium "$(chromium_path)")
fi

python=$(command -v /usr/bin/python3 || command -v python3)
exec "$repo/tests/e2e/support/netns-run" "$python" "$here/frame_rounds.py" "${args[@]}"
