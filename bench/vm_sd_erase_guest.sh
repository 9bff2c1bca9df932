#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest (run by bench/run_vm_sd_erase_bench.sh): the card in the SD slot, through the card
# service's drive letter, RUNS times miravel-format --erase (the block layer's discard, which the mmc
# driver sends as the card's ERASE), each with how much of the card QEMU's sdcard_erase events cover,
# then OVERWRITES times miravel-format --overwrite. The card keeps nothing, so the format after each
# pass fails its read-back, as it must; the time of the pass is taken from its first progress line to
# its last (each line of the output stamped as it comes), the whole run's beside it. Ends with the medians.
#   vm_sd_erase_guest.sh BIN_DIR RUNS OVERWRITES
set -uo pipefail
. "$VM_LIB"
vm_dbus_session "$0" "$@"
bin=$1 runs=$2 overwrites=$3
fmt=$bin/miravel-format
here=$(dirname "$0")/../tests/vm
"$bin/PellorServer" /regserver || fail "/regserver failed"
"$fmt" --list >/dev/null || fail "no card service"
vm_trace sdcard_erase off
links=$XDG_RUNTIME_DIR/miravel/dosdevices
dev=$(vm_disk sd) || fail "no SD card"
wait_for 10 vm_letter "$links" "$dev" >/dev/null || fail "$dev has no drive letter"
drive=$(vm_letter "$links" "$dev"):
bytes=$(blockdev --getsize64 "$dev")
results=$VM_WORK/results
: >"$results"

# run MODE RESULT: one miravel-format --MODE of the card, its output stamped into $VM_WORK/MODE.out;
# fails unless the pass ended with the line RESULT and only the format's read-back failed. Prints
# "seconds pass_seconds".
run() {
  local out=$VM_WORK/$1.out t0 t1
  t0=$EPOCHREALTIME
  "$fmt" --yes "--$1" "$drive" </dev/null 2>&1 | vm_stamp >"$out"
  t1=$EPOCHREALTIME
  grep -q " $2" "$out" && grep -q " The card did not keep what was written: sector 0 reads back different" "$out" ||
    { cat "$out" >&2; fail "--$1 did not end as a pass done on a card that keeps nothing"; }
  # The pass's progress lines end "(N %)", the format's are "Progress: N%".
  awk -v t="$(echo "$t1 - $t0" | bc)" '/\([0-9]+ %\)$/ { if (!first) first = $1; last = $1 }
       END { printf "%s %.2f\n", t, (last - first) / 1e6 }' "$out"
}

echo "card $dev: $bytes bytes"
printf '%-10s %5s %10s %10s  %s\n' mode round run_s pass_s sdcard_erase
for ((r = 1; r <= runs; r++)); do
  before=$(wc -l <"$VM_WORK/trace.log" 2>/dev/null || echo 0)
  vm_trace sdcard_erase on
  read -r s pass < <(run erase "The card was told that all its blocks are free.")
  vm_trace sdcard_erase off
  tail -n +"$((before + 1))" "$VM_WORK/trace.log" >"$VM_WORK/erase.trace"
  coverage=$("$here/sd-erase-coverage.py" "$VM_WORK/erase.trace" "$bytes") || coverage="NOT ALL: $coverage"
  printf '%-10s %5d %10.2f %10.2f  %s\n' erase "$r" "$s" "$pass" "$coverage"
  echo "erase $s $pass" >>"$results"
done
for ((r = 1; r <= overwrites; r++)); do
  read -r s pass < <(run overwrite "Every sector of the card was overwritten with zeros.")
  printf '%-10s %5d %10.2f %10.2f  %.1f MB/s\n' overwrite "$r" "$s" "$pass" \
    "$(awk -v b="$bytes" -v s="$pass" 'BEGIN { print b / 1e6 / s }')"
  echo "overwrite $s $pass" >>"$results"
done
med() { awk -v k="$1" -v n="$2" '$1 == k { print $n }' "$results" | vm_median; }
echo
printf 'medians: --erase %.2f s, its pass %.2f s (%d runs); --overwrite %.2f s, its pass %.2f s (%d runs); overwrite pass / erase pass %.0f\n' \
  "$(med erase 2)" "$(med erase 3)" "$runs" "$(med overwrite 2)" "$(med overwrite 3)" "$overwrites" \
  "$(awk -v a="$(med overwrite 3)" -v b="$(med erase 3)" 'BEGIN { print b ? a / b : 0 }')"
