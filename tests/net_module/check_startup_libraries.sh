#!/bin/sh
# Fails when the shell needs libcurl, libsodium or libarchive at start, directly or through another
# library; they belong to the network module, which must still need them (else this check sees nothing).
# Usage: check_startup_libraries.sh PROGRAM MODULE
set -u
program=$1
module=$2
status=0
direct=$(readelf -d "$program" | grep '(NEEDED)') || { echo "cannot read $program"; exit 1; }
all=$(ldd "$program") || { echo "ldd failed on $program"; exit 1; }
in_module=$(readelf -d "$module" | grep '(NEEDED)') || { echo "cannot read $module"; exit 1; }
for lib in libcurl.so libsodium.so libarchive.so; do
  if printf '%s\n%s\n' "$direct" "$all" | grep -q "$lib"; then
    echo "$program loads $lib at start:"
    printf '%s\n' "$all" | grep "$lib"
    status=1
  fi
  if ! printf '%s\n' "$in_module" | grep -q "\[$lib"; then
    echo "$module does not need $lib"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$program needs none of libcurl, libsodium, libarchive at start"
exit "$status"
