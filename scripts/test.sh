#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Without arguments: builds Miravel twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test in both builds, and checks the Debian package once. Run scripts/setup.sh first on
# a new machine.
#
#   scripts/test.sh quick ROOM [CTEST ARGS...]
# builds only the tests of one room (engine, device, service, server, job, ui, platform, res, docs,
# system) and what they run, in the plain build folder, and runs them; for example
# `scripts/test.sh quick job -L unit`. Every test is labelled with its room and its kind (unit,
# integration, gui, vm): `ctest -L '^gui$'` selects a kind across the rooms.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}
run_suite() {
  local dir=$1; shift
  configure "$dir" "$@"
  ninja -C "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

if [ "${1:-}" = quick ]; then
  room=${2:-}
  rooms=$(sed -n 's/^set(MIRAVEL_TEST_ROOMS \(.*\))$/\1/p' cmake/Warnings.cmake)
  if [ -z "$room" ] || ! [[ " $rooms " == *" $room "* ]]; then
    echo "usage: scripts/test.sh quick ROOM [CTEST ARGS...]; ROOM is one of: $rooms" >&2
    exit 2
  fi
  shift 2
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ninja -C build -j "$jobs" "miravel_tests_$room"
  # A label is a regular expression: anchored, "ui" does not also select "gui".
  exec ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 -L "^$room\$" "$@"
fi
if [ $# -gt 0 ]; then
  echo "usage: scripts/test.sh [quick ROOM [CTEST ARGS...]]" >&2
  exit 2
fi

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
