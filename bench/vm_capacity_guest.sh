#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest, for bench/run_capacity_bench.sh: times miravel-format --check and f3probe
# --destructive on each card (ID:SIZE), RUNS times each, and prints both verdicts. probe_s is the
# part of miravel's time from the end of its warning (whose reading of the card's contents comes
# first) to its verdict.
#   vm_capacity_guest.sh BIN_DIR RUNS CARD...
set -uo pipefail
. "$VM_LIB"
bin=$1 runs=$2
shift 2
printf '%-8s %14s %10s %8s %10s  %s\n' card bytes miravel_s probe_s f3probe_s verdicts
for card in "$@"; do
  IFS=: read -r id size <<<"$card"
  dev=$(vm_disk "$id") || fail "$id: no disk"
  for ((r = 1; r <= runs; r++)); do
    # The process that stamps miravel's lines is started before its clock runs, so that miravel's
    # time, like f3probe's, is that of the program alone.
    exec {stamp}> >(vm_stamp >"$VM_WORK/$id.check")
    stamper=$!
    t0=$EPOCHREALTIME  # the shell's own clock: no process is started to read it
    "$bin/miravel-format" --check --yes "$dev" </dev/null >&"$stamp" 2>&1
    t1=$EPOCHREALTIME
    exec {stamp}>&-
    wait "$stamper"
    f3probe --destructive --time-ops "$dev" >"$VM_WORK/$id.f3" 2>&1
    t2=$EPOCHREALTIME
    mine=$(sed 's/^[0-9]* //' "$VM_WORK/$id.check" | grep -E '^(Good|Fake)' | head -1)
    probe=$(awk '$2 == "Checking:" && !start { start = prev } { prev = $1 }
                 ($2 == "Good," || $2 == "Fake:") && !end { end = $1 }
                 END { printf "%.2f", start && end ? (end - start) / 1e6 : 0 }' "$VM_WORK/$id.check")
    theirs=$(grep -oE 'Good news|counterfeit of type [a-z]+|is damaged' "$VM_WORK/$id.f3" | head -1)
    usable=$(sed -n 's/.*\*Usable\* size:.*(\([0-9]*\) blocks).*/\1/p' "$VM_WORK/$id.f3")
    printf '%-8s %14s %10.2f %8s %10.2f  %s | %s%s\n' "$id" "$size" "$(echo "$t1 - $t0" | bc)" "$probe" \
      "$(echo "$t2 - $t1" | bc)" "$mine" "$theirs" "${usable:+, usable $((usable * 512)) bytes}"
  done
done
