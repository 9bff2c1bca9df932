#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest, for bench/run_capacity_bench.sh: times miravel-format --check and f3probe
# --destructive on each card (ID:SIZE), RUNS times each, and prints both verdicts.
#   vm_capacity_guest.sh BIN_DIR RUNS CARD...
set -uo pipefail
. "$VM_LIB"
bin=$1 runs=$2
shift 2
now() { date +%s.%N; }
printf '%-8s %14s %10s %10s  %s\n' card bytes miravel_s f3probe_s verdicts
for card in "$@"; do
  IFS=: read -r id size <<<"$card"
  dev=$(vm_disk "$id") || fail "$id: no disk"
  for ((r = 1; r <= runs; r++)); do
    t0=$(now)
    "$bin/miravel-format" --check --yes "$dev" </dev/null >"$VM_WORK/$id.check" 2>&1
    t1=$(now)
    f3probe --destructive --time-ops "$dev" >"$VM_WORK/$id.f3" 2>&1
    t2=$(now)
    mine=$(grep -E '^(Good|Fake)' "$VM_WORK/$id.check" | head -1)
    theirs=$(grep -oE 'Good news|counterfeit of type [a-z]+' "$VM_WORK/$id.f3" | head -1)
    usable=$(sed -n 's/.*\*Usable\* size:.*(\([0-9]*\) blocks).*/\1/p' "$VM_WORK/$id.f3")
    printf '%-8s %14s %10.2f %10.2f  %s | %s%s\n' "$id" "$size" "$(echo "$t1 - $t0" | bc)" \
      "$(echo "$t2 - $t1" | bc)" "$mine" "$theirs" "${usable:+, usable $((usable * 512)) bytes}"
  done
done
