#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest (run by bench/run_vm_format_bench.sh): on the same USB reader, rounds of
#   miravel-format through the card service's drive letter,
#   replay_writes: the WRITE commands that format sent (from QEMU's trace), with the same bytes, by a
#     static program that does nothing else, then one SYNCHRONIZE CACHE: the physical floor,
#   the same replay followed by the read-back of every block it wrote, in the longest commands the
#     reader takes: the floor of a format that checks what it wrote, as miravel-format does,
#   sfdisk + mkfs.fat + sync writing the same layout;
# wall times, the commands and bytes the reader received, and the card service's CPU during the
# format. Ends with the medians and the ratios miravel-format / replay and miravel-format / replay
# with read-back per card.
#   vm_format_guest.sh BIN_DIR RUNS
set -uo pipefail
. "$VM_LIB"
bin=$1 runs=$2
if [ "${3:-}" != --in-session ]; then
  export XDG_RUNTIME_DIR=/tmp/runtime XDG_DATA_HOME=/tmp/data
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  exec dbus-run-session -- bash "$0" "$bin" "$runs" --in-session
fi
"$bin/PellorServer" /regserver || fail "/regserver failed"
"$bin/miravel-format" --list >/dev/null || fail "no card service"
vm_trace scsi_req_parsed off
vm_trace scsi_req_parsed_lba off
links=$XDG_RUNTIME_DIR/miravel/dosdevices
service_pid=$(pgrep -x PellorServer | head -n 1) || fail "the card service is not running"
scratch=/tmp/replay
mkdir -p "$scratch"

letter() { vm_letter "$links" "$1"; }

# The card service's CPU so far, in milliseconds (user + system).
service_cpu_ms() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print int(($12 + $13) * 1000 / hz) }' "/proc/$service_pid/stat"
}

# measure COMMAND...: prints "milliseconds commands bytes-written service-cpu-ms" of one run; the
# run's part of the trace is left in $scratch/trace.
measure() {
  local before t0 t1 cpu0 cpu1
  before=$(wc -l <"$VM_WORK/trace.log" 2>/dev/null || echo 0)
  vm_trace scsi_req_parsed on
  vm_trace scsi_req_parsed_lba on
  cpu0=$(service_cpu_ms)
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || fail "$* failed"
  t1=$(date +%s%N)
  cpu1=$(service_cpu_ms)
  vm_trace scsi_req_parsed off
  vm_trace scsi_req_parsed_lba off
  tail -n +"$((before + 1))" "$VM_WORK/trace.log" >"$scratch/trace"
  awk -v ms=$(( (t1 - t0) / 1000000 )) -v cpu=$((cpu1 - cpu0)) '
    /scsi_req_parsed / { n++; if ($0 ~ /dir 2 /) { sub(/.*length /, ""); bytes += $1 } }
    END { printf "%d %d %d %d\n", ms, n, bytes, cpu }' "$scratch/trace"
}

# The WRITE(10) commands of the last measured run as "LBA BLOCKS" lines, from the trace.
writes_of_trace() {
  awk '
    /scsi_req_parsed / && / command 42 / { s = $0; sub(/.*length /, "", s); len = s + 0; want = 1; next }
    /scsi_req_parsed_lba / && / command 42 / && want { s = $0; sub(/.* lba /, "", s); print s + 0, len / 512; want = 0 }
  ' "$scratch/trace"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-5s %5s %8s %8s %7s %8s %8s %8s %9s %9s %12s %8s\n' card round mir_ms replay_ms ratio rb_ms pair_ms mir_cmds replay_cmd mir_svc_ms mir_bytes pair_cmds
results=$scratch/results
: >"$results"
# 2 GiB and 32 GiB plain cards (FAT32): 255 heads, 63 sectors, whole cylinders, 8 and 32 sectors per
# cluster, as the engine lays them out.
for row in "g2 4194304 8" "g32 67108864 32"; do
  set -- $row
  dev=$(vm_disk "$1") || fail "no disk $1"
  n=$(( ($2 / (255 * 63)) * 255 * 63 - 63 ))
  pair="printf 'start=63, size=$n, type=c, bootable\n' | sfdisk -q $dev && mkfs.fat -F 32 -s $3 -R 32 -f 2 -b 6 -h 63 -g 255/63 -n BENCH ${dev}1 && sync"
  # One format first, so that every measured round erases the same layout (a FAT32 card).
  "$bin/miravel-format" --yes --label BENCH "$(letter "$dev"):" >/dev/null 2>&1 || fail "first format of $1 failed"
  for ((r = 1; r <= runs; r++)); do
    read -r m_ms m_cmds m_bytes m_svc < <(measure "$bin/miravel-format" --yes --label BENCH "$(letter "$dev"):")
    writes_of_trace >"$scratch/list"
    [ -s "$scratch/list" ] || fail "no WRITE commands in the trace of $1"
    # The bytes the format wrote, read back from the card, in the order of the commands.
    blockdev --flushbufs "$dev"
    "$bin/replay_writes" --capture "$dev" "$scratch/list" "$scratch/data" || fail "read-back of $1 failed"
    read -r x_ms x_cmds _ _ < <(measure "$bin/replay_writes" "$dev" "$scratch/list" "$scratch/data")
    read -r b_ms _ _ _ < <(measure "$bin/replay_writes" --read-back "$dev" "$scratch/list" "$scratch/data")
    read -r p_ms p_cmds _ _ < <(measure bash -c "$pair")
    # The next round erases a card made by miravel-format again.
    "$bin/miravel-format" --yes --label BENCH "$(letter "$dev"):" >/dev/null 2>&1 || fail "format of $1 failed"
    printf '%-5s %5d %8d %8d %7.2f %8d %8d %8d %9d %9d %12d %8d\n' "$1" "$r" "$m_ms" "$x_ms" \
      "$(awk -v a="$m_ms" -v b="$x_ms" 'BEGIN { print a / b }')" "$b_ms" "$p_ms" "$m_cmds" "$x_cmds" "$m_svc" "$m_bytes" "$p_cmds"
    echo "$1 $m_ms $x_ms $p_ms $m_svc $b_ms" >>"$results"
  done
done
echo
printf '%-5s %6s %10s %10s %10s %10s %7s %7s %9s %12s\n' card rounds mir_median replay_med rb_median pair_med ratio target ratio_rb svc_cpu_med
for row in "g2 2.5" "g32 1.5"; do
  set -- $row
  m=$(awk -v c="$1" '$1 == c { print $2 }' "$results" | median)
  x=$(awk -v c="$1" '$1 == c { print $3 }' "$results" | median)
  p=$(awk -v c="$1" '$1 == c { print $4 }' "$results" | median)
  s=$(awk -v c="$1" '$1 == c { print $5 }' "$results" | median)
  b=$(awk -v c="$1" '$1 == c { print $6 }' "$results" | median)
  printf '%-5s %6d %10s %10s %10s %10s %7.2f %7s %9.2f %12s\n' "$1" "$runs" "$m" "$x" "$b" "$p" \
    "$(awk -v a="$m" -v b="$x" 'BEGIN { print a / b }')" "<=$2" "$(awk -v a="$m" -v b="$b" 'BEGIN { print a / b }')" "$s"
done
