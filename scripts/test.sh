#!/usr/bin/env bash
# Builds Miravel twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer) and runs every
# test in both builds, and checks the Debian package once. Run scripts/setup.sh first on a new machine.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The Windows programs, cross-built with mingw-w64 and tested under Wine, checked against the build above.
windows_start=$(date +%s)
MIRAVEL_LINUX_BUILD_DIR=$PWD/build JOBS=$jobs bash scripts/build-windows.sh --test
echo "The Windows build and its tests took $(( $(date +%s) - windows_start )) s."
# The Debian package, built and installed into a clean Debian 12 chroot; once, not under sanitizers.
bash scripts/install-test.sh
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DMIRAVEL_SANITIZE=ON

# Fuzz targets run for a bounded time each when they exist.
if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
