#!/usr/bin/env bash
# Builds the project's libraries and libFuzzer targets with clang, ASan and UBSan (warnings are
# errors) in build-fuzz/, then runs each target for FUZZ_SECONDS (default 60) from its committed
# seed corpus, several at once. FUZZ_TARGETS (names without "fuzz_") picks some. Exits non-zero when a target crashes,
# leaks, runs out of memory or takes over 10 s on one input.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${root}/build-fuzz"
seconds="${FUZZ_SECONDS:-60}"
# Target and its longest input: past the longest real message or file, short enough to stay fast.
declare -A max_len=([url]=4096 [feed]=16384 [signature]=4096 [bridge]=4096 [window_state]=8192 [elf]=8192
                    [url_pattern]=1024)
targets="${FUZZ_TARGETS:-url feed signature bridge window_state elf url_pattern}"

cmake -S "${root}" -B "${build}" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DHALVIX_FUZZ=ON -DHALVIX_GTK=OFF -DHALVIX_TESTS=OFF -DHALVIX_BENCH=OFF -DHALVIX_WERROR=ON \
  -DHALVIX_SANITIZE=address,undefined >/dev/null
# Everything, not only the targets: every library is compiled by clang with warnings as errors.
ninja -C "${build}" ${FUZZ_JOBS:+-j "${FUZZ_JOBS}"}

# New inputs go to a scratch folder so that the committed seeds stay as they are. The targets run
# side by side, FUZZ_PARALLEL (default: the processor count) at a time, each for the full time.
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
cd "${build}"
run_target() {
  local target="$1"
  mkdir -p "${work}/${target}"
  if "${build}/fuzz/${target}/fuzz_${target}" -max_total_time="${seconds}" -max_len="${max_len[${target}]}" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="${build}/fuzz_${target}-" \
    "${work}/${target}" "${root}/fuzz/${target}/corpus" >"${build}/fuzz_${target}.log" 2>&1; then
    touch "${work}/${target}.passed"
  fi
}
parallel="${FUZZ_PARALLEL:-$(nproc)}"
for target in ${targets}; do
  while [ "$(jobs -rp | wc -l)" -ge "${parallel}" ]; do wait -n || true; done
  run_target "${target}" &
done
wait

# Each fuzzer's log goes to its own file; the last lines, or all of it after a crash, to the console.
failed=()
for target in ${targets}; do
  log="${build}/fuzz_${target}.log"
  echo "-- fuzz_${target} (${seconds} s)"
  if [ -e "${work}/${target}.passed" ]; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "${log}" || true
  else
    cat "${log}"
    failed+=("${target}")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
