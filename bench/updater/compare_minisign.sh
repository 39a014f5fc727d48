#!/bin/sh
# Side by side: `minisign -V` and the updater's verification on the same 100 MiB package and
# signature (pre-hashed and legacy), then the peak memory of a download-and-verify from a loopback
# HTTPS server. Usage: compare_minisign.sh BUILD_DIR (a Release build with bench_minisign, verify_package).
set -eu
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
support="$here/../../tests/updater/support"
work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT INT TERM

head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/package.tar.gz"
minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/package.tar.gz" -x "$work/prehashed.minisig" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/package.tar.gz" -x "$work/legacy.minisig" >/dev/null
cat "$work/package.tar.gz" > /dev/null  # warm the page cache for both

for mode in prehashed legacy; do
  echo "== $mode signature, 100 MiB, 5 runs each (wall seconds, peak KiB)"
  for i in 1 2 3 4 5; do
    /usr/bin/time -f "minisign -V       %e s %M KiB" minisign -Vq -m "$work/package.tar.gz" -x "$work/$mode.minisig" -p "$work/key.pub"
    /usr/bin/time -f "verify_package    %e s %M KiB" "$build/bench/updater/verify_package" verify "$work/package.tar.gz" "$work/$mode.minisig" "$work/key.pub"
  done 2>&1
done

echo "== Google Benchmark (verification of an in-memory package)"
"$build/bench/updater/bench_minisign" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== download and verify from a loopback HTTPS server"
mkdir -p "$work/srv/files"
sh "$support/make_test_ca.sh" "$work/srv"
cp "$work/package.tar.gz" "$work/srv/files/package.tar.gz"
fifo="$work/port"
mkfifo "$fifo"
sleep 100000 | python3 "$support/feed_server.py" "$work/srv" "$work/srv/server.pem" "$work/srv/server.key" > "$fifo" &
server_pid=$!
read -r port < "$fifo"
size=$(stat -c %s "$work/package.tar.gz")
limit_kib=$(( (size * 11 / 10) / 1024 + 30 * 1024 ))
"$build/bench/updater/verify_package" download "https://localhost:$port/package.tar.gz" "$work/prehashed.minisig" \
  "$work/key.pub" "$work/srv/ca.pem"
echo "limit: 1.1 x package + 30 MiB = $limit_kib KiB"
