#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest (run by bench/run_vm_surface_bench.sh): on each card behind a USB reader, rounds of
#   miravel-format --test through the card service's drive letter (the test, then the format it ends
#     with on a good card; a card that keeps less is left unformatted, its offer declined),
#   mkfs.fat over the whole card + mount + f3write + f3read + umount,
# with both verdicts; then, on the cards named DD_CARDS, dd writing and reading the whole card in 4 MiB
# blocks past the page cache against the overwrite (erase_card: the job's own pass, without a format,
# with the MB/s it measured) and the surface test's two passes (their MB/s, from the rounds above).
# Ends with the medians.
#   vm_surface_guest.sh BIN_DIR RUNS DD_CARDS CARD...   (CARD: ID:SIZE)
set -uo pipefail
. "$VM_LIB"
vm_dbus_session "$0" "$@"
bin=$1 runs=$2 dd_cards=$3
shift 3
fmt=$bin/miravel-format
"$bin/PellorServer" /regserver || fail "/regserver failed"
"$fmt" --list >/dev/null || fail "no card service"
links=$XDG_RUNTIME_DIR/miravel/dosdevices
mnt=/tmp/f3-mnt
scratch=/tmp/surface-bench
mkdir -p "$mnt" "$scratch"
results=$scratch/results
: >"$results"

seconds_since() { echo "$EPOCHREALTIME - $1" | bc; }

# ours DEV ID: one miravel-format --test; prints "seconds status write_MBps read_MBps verdict".
ours() {
  local t0 status speeds verdict
  t0=$EPOCHREALTIME
  "$fmt" --yes --test "$(vm_letter "$links" "$1"):" </dev/null >"$scratch/$2.mir" 2>&1
  status=$?
  speeds=$(sed -n 's/^Write speed: \([0-9.]*\) MB\/s. Read speed: \([0-9.]*\) MB\/s.$/\1 \2/p' "$scratch/$2.mir")
  verdict=$(grep -m1 -oE '^(Every sector kept what was written to it|Fake: reports [0-9]+ bytes, keeps [0-9]+ bytes)' "$scratch/$2.mir")
  echo "$(seconds_since "$t0") $status ${speeds:-0 0} ${verdict:-none: $(tail -n 1 "$scratch/$2.mir")}"
}

# theirs DEV ID: mkfs.fat + mount + f3write + f3read + umount; prints "seconds ok_bytes lost_bytes".
theirs() {
  local t0 ok lost
  t0=$EPOCHREALTIME
  mkfs.fat -F 32 -I "$1" >/dev/null 2>&1 && mount -t vfat "$1" "$mnt" || fail "$2: mkfs.fat or mount failed"
  f3write "$mnt" >"$scratch/$2.f3w" 2>&1 || fail "$2: f3write failed: $(tail -n 2 "$scratch/$2.f3w")"
  f3read "$mnt" >"$scratch/$2.f3r" 2>&1
  umount "$mnt" || fail "$2: umount failed"
  # f3read's totals name the sectors: "Data OK: 1.00 GB (2097152 sectors)".
  ok=$(sed -n 's/^ *Data OK:.*(\([0-9]*\) sectors).*/\1/p' "$scratch/$2.f3r")
  lost=$(sed -n 's/^ *Data LOST:.*(\([0-9]*\) sectors).*/\1/p' "$scratch/$2.f3r")
  echo "$(seconds_since "$t0") $((${ok:-0} * 512)) $((${lost:-0} * 512))"
}

printf '%-6s %5s %9s %6s %9s %9s  %-58s %9s %13s %13s\n' card round mir_s status write_MBps read_MBps \
  verdict f3_s f3_ok_bytes f3_lost_bytes
for card in "$@"; do
  IFS=: read -r id size <<<"$card"
  dev=$(vm_disk "$id") || fail "$id: no disk"
  wait_for 10 vm_letter "$links" "$dev" >/dev/null || fail "$dev has no drive letter"
  for ((r = 1; r <= runs; r++)); do
    # Alternating which goes first, so that neither always finds the card as the other left it.
    if ((r % 2)); then
      read -r m_s m_status m_w m_r m_verdict < <(ours "$dev" "$id")
      read -r f_s f_ok f_lost < <(theirs "$dev" "$id")
    else
      read -r f_s f_ok f_lost < <(theirs "$dev" "$id")
      read -r m_s m_status m_w m_r m_verdict < <(ours "$dev" "$id")
    fi
    printf '%-6s %5d %9.2f %6d %9s %9s  %-58s %9.2f %13d %13d\n' "$id" "$r" "$m_s" "$m_status" "$m_w" "$m_r" \
      "$m_verdict" "$f_s" "$f_ok" "$f_lost"
    echo "run $id $m_s $f_s $m_w $m_r" >>"$results"
  done
done

# dd_pass DIRECTION DEV BLOCKS: seconds of dd over the whole card, BLOCKS of 4 MiB, past the page cache
# (the writes flushed at the end).
dd_pass() {
  local t0
  t0=$EPOCHREALTIME
  if [ "$1" = write ]; then
    dd if=/dev/zero of="$2" bs=4M count="$3" oflag=direct conv=fsync status=none || fail "dd could not write $2"
  else
    dd if="$2" of=/dev/null bs=4M count="$3" iflag=direct status=none || fail "dd could not read $2"
  fi
  seconds_since "$t0"
}

# overwrite DEV: "MB/s seconds" of the overwrite pass alone (the MB/s it measured itself).
overwrite() {
  local t0 mbps
  t0=$EPOCHREALTIME
  mbps=$("$bin/erase_card" overwrite "$1" | sed -n 's/^write: \([0-9.]*\) MB\/s$/\1/p')
  echo "${mbps:-0} $(seconds_since "$t0")"
}

for id in $dd_cards; do
  dev=$(vm_disk "$id") || fail "$id: no disk"
  bytes=$(blockdev --getsize64 "$dev")
  blocks=$((bytes >> 22))
  [ $((blocks << 22)) = "$bytes" ] || fail "$id: $bytes bytes are no whole number of 4 MiB blocks"
  for ((r = 1; r <= runs; r++)); do
    # Alternating, as above, so that neither always runs right after the other's writes.
    if ((r % 2)); then
      w_s=$(dd_pass write "$dev" "$blocks") || exit 1
      r_s=$(dd_pass read "$dev" "$blocks") || exit 1
      read -r o_mbps o_s < <(overwrite "$dev")
    else
      read -r o_mbps o_s < <(overwrite "$dev")
      r_s=$(dd_pass read "$dev" "$blocks") || exit 1
      w_s=$(dd_pass write "$dev" "$blocks") || exit 1
    fi
    line="dd $id $(awk -v b="$bytes" -v w="$w_s" -v r="$r_s" 'BEGIN { printf "%.1f %.1f", b / 1e6 / w, b / 1e6 / r }') $o_mbps $o_s"
    echo "$line" >>"$results"
    read -r _ _ dw dr ow os <<<"$line"
    printf '%-6s %5d  dd write %s MB/s, dd read %s MB/s, overwrite %s MB/s (%.2f s)\n' "$id" "$r" "$dw" "$dr" "$ow" "$os"
  done
done

# med KIND ID FIELD: the median of a field of the results' lines of that kind and card.
med() { awk -v k="$1" -v c="$2" -v n="$3" '$1 == k && $2 == c { print $n }' "$results" | vm_median; }
echo
printf '%-6s %6s %10s %9s %8s %15s %14s\n' card rounds mir_s_med f3_s_med ratio test_write_MBps test_read_MBps
for card in "$@"; do
  id=${card%%:*}
  m=$(med run "$id" 3) f=$(med run "$id" 4)
  printf '%-6s %6d %10.2f %9.2f %8.2f %15s %14s\n' "$id" "$runs" "$m" "$f" "$(awk -v a="$m" -v b="$f" 'BEGIN { print a / b }')" \
    "$(med run "$id" 5)" "$(med run "$id" 6)"
done
for id in $dd_cards; do
  dw=$(med dd "$id" 3) dr=$(med dd "$id" 4) ow=$(med dd "$id" 5) tw=$(med run "$id" 5) tr=$(med run "$id" 6)
  echo
  printf '%s, medians of %d: dd write %s MB/s, dd read %s MB/s; overwrite %s MB/s (%s s with its start and end); surface test write %s MB/s, read %s MB/s\n' \
    "$id" "$runs" "$dw" "$dr" "$ow" "$(med dd "$id" 6)" "$tw" "$tr"
  awk -v dw="$dw" -v dr="$dr" -v ow="$ow" -v tw="$tw" -v tr="$tr" 'BEGIN {
    printf "overwrite %.0f %% of dd write; surface test write pass %.0f %% of dd write, read pass %.0f %% of dd read (target: at least 95 %%)\n",
      100 * ow / dw, 100 * tw / dw, 100 * tr / dr }'
done
