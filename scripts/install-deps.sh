#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the shell need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libsodium-dev nlohmann-json3-dev libarchive-dev libbrotli-dev libicu-dev libre2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  minisign openssl python3 xvfb xauth x11-utils imagemagick iproute2 util-linux ca-certificates xdotool time
  weston libweston-10-dev bubblewrap xdg-dbus-proxy desktop-file-utils
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
