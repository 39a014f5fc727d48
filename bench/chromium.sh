# Sourced by the side-by-side benchmarks: prints Chromium's path, installing Debian's package when missing
# (Chromium is a benchmark baseline, not a build or test dependency).
chromium_path() {
  if ! command -v chromium > /dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends chromium > /dev/null ||
      { apt-get update -q > /dev/null && apt-get install -y -q --no-install-recommends chromium > /dev/null; }
  fi
  command -v chromium
}
