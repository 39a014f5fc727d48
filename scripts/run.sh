#!/usr/bin/env bash
# Installs what the shell needs, builds it, installs it into build/installed as a user has it (the
# bundle that updates replace, bin/halvix linking into it) and runs it on the current display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVIX_TESTS=OFF -DHALVIX_BENCH=OFF >/dev/null
ninja -C "$root/build"
cmake --install "$root/build" --prefix "$root/build/installed" >/dev/null
exec "$root/build/installed/bin/halvix"
