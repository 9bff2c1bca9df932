#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest (run by bench/run_vm_cards_bench.sh): rounds of three cards of one multi-slot reader
# formatted one after another by one miravel-format run, and side by side by three runs at once (the
# order of the two alternating); then the read-back verify's time (from "Progress: 90%" to
# "Progress: 100%", every line of the output stamped as it comes) against each format's time, from
# the card's name to its result. Ends with the medians.
#   vm_cards_guest.sh BIN_DIR RUNS
set -uo pipefail
. "$VM_LIB"
bin=$1 runs=$2
vm_dbus_session "$0" "$@"
fmt=$bin/miravel-format
"$bin/PellorServer" /regserver || fail "/regserver failed"
"$fmt" --list >/dev/null || fail "no card service"
links=$XDG_RUNTIME_DIR/miravel/dosdevices
letters=()
for id in multi-0 multi-1 multi-2 g32; do
  dev=$(vm_disk "$id") || fail "no disk $id"
  wait_for 10 vm_letter "$links" "$dev" >/dev/null || fail "$dev has no drive letter"
  letters+=("$(vm_letter "$links" "$dev"):")
done
slots=("${letters[@]:0:3}") big=${letters[3]}
scratch=/tmp/cards-bench
mkdir -p "$scratch"
ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
# verify_share FILE: "card format_ms verify_ms" for each card of a stamped output.
verify_share() {
  awk '$2 ~ /^[A-Z]:$/ && NF == 2 { card = $2; start = $1 }
       $2 == "Progress:" && $3 == "90%" { v0 = $1 }
       $2 == "Progress:" && $3 == "100%" { v1 = $1 }
       card != "" && / Format Successfully\.$/ && NF == 3 { printf "%s %d %d\n", card, ($1 - start) / 1000, (v1 - v0) / 1000; card = "" }' "$1"
}

# sequential / side_by_side: one round each; prints the wall time in ms.
sequential() {
  local t0
  t0=$(date +%s%N)
  "$fmt" --yes "${slots[@]}" 2>&1 | vm_stamp >"$scratch/seq.txt"
  [ "${PIPESTATUS[0]}" = 0 ] || { cat "$scratch/seq.txt"; fail "the sequential run failed"; }
  ms "$t0"
}
side_by_side() {
  local t0 pids=() i
  t0=$(date +%s%N)
  for i in 0 1 2; do "$fmt" --yes "${slots[$i]}" >"$scratch/par-$i.txt" 2>&1 & pids+=($!); done
  for i in 0 1 2; do wait "${pids[$i]}" || { cat "$scratch/par-$i.txt"; fail "the side-by-side run of ${slots[$i]} failed"; }; done
  ms "$t0"
}

# A first format of each card, so that every measured round erases the same layout.
"$fmt" --yes "${slots[@]}" "$big" >/dev/null 2>&1 || fail "the first formats failed"
results=$scratch/results
: >"$results"
printf '%5s %14s %16s\n' round sequential_ms side_by_side_ms
for ((r = 1; r <= runs; r++)); do
  if ((r % 2)); then
    s=$(sequential) && p=$(side_by_side) || fail "round $r failed"
  else
    p=$(side_by_side) && s=$(sequential) || fail "round $r failed"
  fi
  printf '%5d %14d %16d\n' "$r" "$s" "$p"
  echo "round $s $p" >>"$results"
  verify_share "$scratch/seq.txt" | sed 's/^/verify 2G /' >>"$results"
  "$fmt" --yes "$big" 2>&1 | vm_stamp >"$scratch/big.txt"
  # A single card prints no name line: its first stamped line starts its format.
  awk -v c="$big" 'NR == 1 { start = $1 } $2 == "Progress:" && $3 == "90%" { v0 = $1 }
       $2 == "Progress:" && $3 == "100%" { v1 = $1 }
       / Format Successfully\.$/ { printf "verify 32G %s %d %d\n", c, ($1 - start) / 1000, (v1 - v0) / 1000 }' \
    "$scratch/big.txt" >>"$results"
done

echo
s=$(awk '$1 == "round" { print $2 }' "$results" | vm_median)
p=$(awk '$1 == "round" { print $3 }' "$results" | vm_median)
printf 'three 2 GiB cards, median of %d: one after another %s ms, side by side %s ms (side by side / sequential %.2f)\n' \
  "$runs" "$s" "$p" "$(awk -v a="$p" -v b="$s" 'BEGIN { print a / b }')"
for size in 2G 32G; do
  f=$(awk -v s="$size" '$1 == "verify" && $2 == s { print $4 }' "$results" | vm_median)
  v=$(awk -v s="$size" '$1 == "verify" && $2 == s { print $5 }' "$results" | vm_median)
  printf 'verify on a %s card: median %s ms of a %s ms format (%.1f%%)\n' "$size" "$v" "$f" \
    "$(awk -v a="$v" -v b="$f" 'BEGIN { print b ? 100 * a / b : 0 }')"
done
