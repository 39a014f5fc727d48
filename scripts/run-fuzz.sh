#!/usr/bin/env bash
# Builds the URL parser's libFuzzer target with clang, ASan and UBSan in build-fuzz/ and runs it
# for FUZZ_SECONDS (default 60) from the committed seed corpus. Exits non-zero on a crash.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${root}/build-fuzz"
seconds="${FUZZ_SECONDS:-60}"

cmake -S "${root}" -B "${build}" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DHALVIX_FUZZ=ON -DHALVIX_GTK=OFF -DHALVIX_TESTS=OFF -DHALVIX_BENCH=OFF \
  -DHALVIX_SANITIZE=address,undefined >/dev/null
ninja -C "${build}" -j4 fuzz_url

# New inputs go to a scratch folder so that the committed seeds stay as they are.
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
cd "${build}"
# The fuzzer's progress goes to a log; its last lines, or all of it after a crash, to the console.
log="${build}/fuzz_url.log"
if "${build}/fuzz/url/fuzz_url" -max_total_time="${seconds}" -max_len=4096 -timeout=10 -print_final_stats=1 \
  "${work}" "${root}/fuzz/url/corpus" >"${log}" 2>&1; then
  tail -n 8 "${log}"
else
  status=$?
  cat "${log}"
  exit "${status}"
fi
