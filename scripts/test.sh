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

stage "Release build with every benchmark, each run once briefly"
cmake -S "$root" -B "$root/build-rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVIX_BENCH=ON >/dev/null
ninja -C "$root/build-rel"
# Every Google Benchmark program (the bare web view is the start-up comparison's baseline, run below).
while IFS= read -r b; do
  echo "-- $b"
  "$b" --benchmark_min_time=0.01
done < <(find "$root/build-rel/bench" -type f -executable -name 'bench_*' ! -name bench_minimal_webview | sort)
"$root/bench/updater/compare_minisign.sh" --quick "$root/build-rel"
if [ "$(id -u)" -eq 0 ]; then
  "$root/bench/startup/compare.sh" --quick -b "$root/build-rel"
  "$root/bench/render/compare.sh" --quick -b "$root/build-rel"
else
  echo "start-up and frame-rate comparisons skipped: they need root (network namespace)"
fi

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
  FUZZ_SECONDS="${FUZZ_SECONDS:-30}" "$root/scripts/run-fuzz.sh"
fi

stage "all tests: unit, integration, end-to-end"
ctest --test-dir "$root/build-test" -j "$jobs" --output-on-failure
