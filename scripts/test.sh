#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: unit, integration and end-to-end
# (real binary under Xvfb in a private network namespace), then the sanitizer builds and the
# bounded fuzz run. Safe to run again; each build keeps its own folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/install-deps.sh"

stage() { printf '\n== %s (%s) ==\n' "$*" "$(date +%T)"; }

stage "build (warnings are errors)"
cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVIX_WERROR=ON >/dev/null
ninja -C "$root/build-test"

stage "ASan/UBSan: parsers, signatures, tables"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVIX_GTK=OFF -DHALVIX_BENCH=OFF \
  -DHALVIX_SANITIZE=address,undefined >/dev/null
ninja -C "$root/build-asan"
ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure -E 'e2e|gtk'

stage "TSan: threads"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVIX_GTK=OFF -DHALVIX_BENCH=OFF \
  -DHALVIX_SANITIZE=thread >/dev/null
ninja -C "$root/build-tsan"
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir "$root/build-tsan" -j "$jobs" --output-on-failure -E 'e2e|gtk|DeathTest'

if [ -x "$root/scripts/run-fuzz.sh" ]; then
  stage "fuzzing (bounded)"
  FUZZ_SECONDS="${FUZZ_SECONDS:-60}" "$root/scripts/run-fuzz.sh"
fi

stage "all tests: unit, integration, end-to-end"
ctest --test-dir "$root/build-test" -j "$jobs" --output-on-failure
