#!/bin/sh
# Side by side: `minisign -V` and the updater's verification on the same 64 MiB package and
# signature (pre-hashed and legacy), then the peak memory of a download-and-verify from a loopback
# HTTPS server. Usage: compare_minisign.sh [--quick] BUILD_DIR (a Release build with bench_minisign, verify_package).
# --quick: a 4 MiB package, one run each and a short Google Benchmark run (a smoke run for CI).
set -eu
quick=0
if [ "${1:-}" = --quick ]; then quick=1; shift; fi
build=${1:?build folder}
mib=64 runs=5 bench_args="--benchmark_repetitions=3 --benchmark_report_aggregates_only=true"
if [ "$quick" = 1 ]; then mib=4 runs=1 bench_args="--benchmark_min_time=0.01"; fi
here=$(cd "$(dirname "$0")" && pwd)
support="$here/../../tests/updater/support"
work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT INT TERM

head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/package.tar.gz"
minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/package.tar.gz" -x "$work/prehashed.minisig" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/package.tar.gz" -x "$work/legacy.minisig" >/dev/null
cat "$work/package.tar.gz" > /dev/null  # warm the page cache for both

for mode in prehashed legacy; do
  echo "== $mode signature, $mib MiB, $runs runs each (wall seconds, peak KiB)"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "minisign -V       %e s %M KiB" minisign -Vq -m "$work/package.tar.gz" -x "$work/$mode.minisig" -p "$work/key.pub"
    /usr/bin/time -f "verify_package    %e s %M KiB" "$build/bench/updater/verify_package" verify "$work/package.tar.gz" "$work/$mode.minisig" "$work/key.pub"
  done 2>&1
done

echo "== Google Benchmark (verification of an in-memory package)"
# shellcheck disable=SC2086
"$build/bench/updater/bench_minisign" $bench_args

echo "== download and verify from a loopback HTTPS server"
mkdir -p "$work/srv/files"
sh "$support/make_test_ca.sh" "$work/srv"
cp "$work/package.tar.gz" "$work/srv/files/package.tar.gz"
fifo="$work/port"
mkfifo "$fifo"
# The server stops when its standard input closes: this script holds the writing end (fd 3) until it exits.
mkfifo "$work/hold"
python3 "$support/feed_server.py" "$work/srv" "$work/srv/server.pem" "$work/srv/server.key" < "$work/hold" > "$fifo" &
server_pid=$!
exec 3> "$work/hold"
read -r port < "$fifo"
size=$(stat -c %s "$work/package.tar.gz")
limit_kib=$(( (size * 11 / 10) / 1024 + 30 * 1024 ))
"$build/bench/updater/verify_package" download "https://localhost:$port/package.tar.gz" "$work/prehashed.minisig" \
  "$work/key.pub" "$work/srv/ca.pem"
echo "limit: 1.1 x package + 30 MiB = $limit_kib KiB"

echo "== misbehaving servers: the request fails, memory stays bounded by the cap"
echo x > "$work/srv/files/endless"
echo endless 2147483648 > "$work/srv/files/endless.mode"
echo x > "$work/srv/files/announced"
echo length 2147483648 > "$work/srv/files/announced.mode"
feed_cap=$((4 << 20))
package_cap=$((96 << 20))
"$build/bench/updater/verify_package" fetch "https://localhost:$port/endless" "$work/srv/ca.pem" $feed_cap
if [ "$quick" = 0 ]; then  # streams up to the package cap: not for the smoke run
  "$build/bench/updater/verify_package" fetch "https://localhost:$port/endless" "$work/srv/ca.pem" $package_cap
fi
"$build/bench/updater/verify_package" fetch "https://localhost:$port/announced" "$work/srv/ca.pem" $package_cap

if [ "$quick" = 0 ]; then  # streams two packages of nearly the cap each: not for the smoke run
  echo "== the update service against a hostile server, with a package pending (goal: under 256 MiB)"
  # A signed package 1 MiB under the cap becomes the pending one; then feeds whose packages never
  # end, announce 2 GiB, or fail with a body larger than the cap.
  head -c $((package_cap - (1 << 20))) /dev/urandom > "$work/srv/files/big.tar.gz"
  minisign -S -s "$work/key.sec" -m "$work/srv/files/big.tar.gz" -x "$work/big.minisig" >/dev/null
  base64 -w0 "$work/key.pub" > "$work/key.pub.b64"
  signature=$(base64 -w0 "$work/big.minisig")
  feed() {  # feed FILE VERSION PACKAGE
    printf '{"version":"%s","url":"https://localhost:%s/%s","signature":"%s"}' "$2" "$port" "$3" "$signature" \
      > "$work/srv/files/$1"
  }
  feed pending.json 2.0.0 big.tar.gz
  feed endless.json 3.0.0 endless
  feed announced.json 3.0.0 announced
  head -c $((package_cap + (8 << 20))) /dev/zero > "$work/srv/files/gone"
  echo 404 > "$work/srv/files/gone.status"
  feed gone.json 3.0.0 gone
  /usr/bin/time -f "whole run: peak %M KiB" "$build/bench/updater/verify_package" service "$work/key.pub.b64" \
    "$work/srv/ca.pem" "https://localhost:$port/pending.json" "https://localhost:$port/endless.json" \
    "https://localhost:$port/announced.json" "https://localhost:$port/gone.json"
fi
