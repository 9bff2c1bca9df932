#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's own timing on virtual cards (sparse image files through the card service): Start to
# the warning (the erase summary read), and OK to the result box (the job), over several rounds in one
# window, on 2 GiB and 32 GiB plain cards. Windows are found by polling xdotool every 20 ms, which
# bounds the resolution. Not a test.
#   bench/window_format_bench.sh [BIN_DIR] [RUNS]   (default build/bin, 6)
# Runs itself on its own Xvfb display and session bus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
runs=${2:-6}
if [ "${MIRAVEL_BENCH_INSIDE:-}" != 1 ]; then
  MIRAVEL_BENCH_INSIDE=1 exec "$root/ui/tests/e2e/with_display.sh" bash "$0" "$bin" "$runs"
fi
. "$root/ui/tests/e2e/e2e_common.sh"
setup_layout "$bin" "$(mktemp -d /tmp/miravel-window-bench-XXXXXX)"
trap 'cleanup; rm -rf "$work"' EXIT
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE LC_MESSAGES
title='Format as Start Disk:'

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# poll_window REGEX: the id of the first window whose title matches, polled every 20 ms (60 s at most).
poll_window() {
  local id
  for _ in $(seq 3000); do
    id=$(find_windows "$1" | head -n1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.02
  done
  return 1
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-5s %5s %14s %13s\n' card round start_to_warn ok_to_result
for size in 2G 32G; do
  image=$work/$size.img
  truncate -s "$size" "$image"
  start_service --card "E:SD:$image"
  "$app/miravel" E: >"$work/miravel-$size.log" 2>&1 &
  pid=$!
  main=$(poll_window "^$title SD $") || fail "$size: no window listing the SD card in E:"
  # The FreeDos box is checked at start: unchecked once (list, label, FreeDos in tab order), a plain card.
  press "$main" Tab
  xdotool key --clearmodifiers Tab space
  : >"$work/$size.times"
  for ((r = 0; r <= runs; r++)); do
    main=$(poll_window "^$title SD $") || fail "$size: the window is gone"
    press "$main" Return
    t0=$(now_ms)
    warning=$(poll_window "^${title}SD$") || fail "$size: no confirmation box"
    t1=$(now_ms)
    press "$warning" Return
    t2=$(now_ms)
    result=$(poll_window "^$title$") || fail "$size: no result box"
    t3=$(now_ms)
    press "$result" Return
    wait_gone "^$title$" 10 || fail "$size: the result box did not go"
    # Round 0 formats the blank card; the measured rounds erase a card the program made.
    [ "$r" = 0 ] && continue
    printf '%-5s %5d %14d %13d\n' "$size" "$r" $((t1 - t0)) $((t3 - t2))
    echo "$((t1 - t0)) $((t3 - t2))" >>"$work/$size.times"
  done
  press "$(poll_window "^$title SD $")" Escape
  wait "$pid" || true
  pid=
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
  echo "$size median: start_to_warn $(awk '{ print $1 }' "$work/$size.times" | median) ms," \
    "ok_to_result $(awk '{ print $2 }' "$work/$size.times" | median) ms over $runs rounds"
done
