#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest, for bench/run_capacity_bench.sh: times miravel-format --check and f3probe
# --destructive on each card (ID:SIZE), RUNS times each, and prints both verdicts. probe_s is the
# part of a further, stamped run of miravel from the end of its warning (whose reading of the card's
# contents comes first) to its verdict.
#   vm_capacity_guest.sh BIN_DIR RUNS CARD...
set -uo pipefail
. "$VM_LIB"
bin=$1 runs=$2
shift 2
printf '%-8s %14s %10s %8s %10s  %s\n' card bytes miravel_s probe_s f3probe_s verdicts
for card in "$@"; do
  IFS=: read -r id size <<<"$card"
  dev=$(vm_disk "$id") || fail "$id: no disk"
  mine_times=() their_times=()
  for ((r = 1; r <= runs; r++)); do
    # Both tools write to a file and are timed by the shell's own clock (no process is started to
    # read it). The guest has one processor: a process stamping miravel's lines as they come would
    # run inside miravel's time, so the stamped run that gives probe_s is a run of its own, untimed.
    t0=$EPOCHREALTIME
    "$bin/miravel-format" --check --yes "$dev" </dev/null >"$VM_WORK/$id.out" 2>&1
    t1=$EPOCHREALTIME
    f3probe --destructive --time-ops "$dev" >"$VM_WORK/$id.f3" 2>&1
    t2=$EPOCHREALTIME
    exec {stamp}> >(vm_stamp >"$VM_WORK/$id.check")
    stamper=$!
    "$bin/miravel-format" --check --yes "$dev" </dev/null >&"$stamp" 2>&1
    exec {stamp}>&-
    wait "$stamper"
    mine=$(grep -E '^(Good|Fake)' "$VM_WORK/$id.out" | head -1)
    probe=$(awk '$2 == "Checking:" && !start { start = prev } { prev = $1 }
                 ($2 == "Good," || $2 == "Fake:") && !end { end = $1 }
                 END { printf "%.2f", start && end ? (end - start) / 1e6 : 0 }' "$VM_WORK/$id.check")
    theirs=$(grep -oE 'Good news|counterfeit of type [a-z]+|is damaged' "$VM_WORK/$id.f3" | head -1)
    usable=$(sed -n 's/.*\*Usable\* size:.*(\([0-9]*\) blocks).*/\1/p' "$VM_WORK/$id.f3")
    mine_s=$(echo "$t1 - $t0" | bc) their_s=$(echo "$t2 - $t1" | bc)
    # The first run of a boot reads the programs cold from the host's share.
    if [ "$r" -gt 1 ] || [ "$runs" -eq 1 ]; then mine_times+=("$mine_s") their_times+=("$their_s"); fi
    printf '%-8s %14s %10.3f %8s %10.3f  %s | %s%s\n' "$id" "$size" "$mine_s" "$probe" "$their_s" "$mine" "$theirs" \
      "${usable:+, usable $((usable * 512)) bytes}"
  done
  printf '%-8s %14s %10.3f %8s %10.3f  medians of %d runs\n' "$id" median \
    "$(printf '%s\n' "${mine_times[@]}" | vm_median)" - "$(printf '%s\n' "${their_times[@]}" | vm_median)" "${#mine_times[@]}"
done
