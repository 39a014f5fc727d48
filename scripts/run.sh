#!/usr/bin/env bash
# Installs what the shell needs, builds it, and runs it on the current display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVIX_TESTS=OFF -DHALVIX_BENCH=OFF >/dev/null
ninja -C "$root/build" halvix
exec "$root/build/halvix"
