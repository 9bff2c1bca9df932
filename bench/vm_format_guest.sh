#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest (run by bench/run_vm_format_bench.sh): on the same USB reader, miravel-format through
# SG_IO against sfdisk + mkfs.fat + sync writing the same layout; wall time, and the commands and
# bytes the reader received (QEMU's scsi_req_parsed trace).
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
links=$XDG_RUNTIME_DIR/miravel/dosdevices

letter() { vm_letter "$links" "$1"; }

# measure COMMAND...: prints "milliseconds commands bytes-written" of one run.
measure() {
  local before t0 t1
  before=$(wc -l <"$VM_WORK/trace.log" 2>/dev/null || echo 0)
  vm_trace scsi_req_parsed on
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || fail "$* failed"
  t1=$(date +%s%N)
  vm_trace scsi_req_parsed off
  tail -n +"$((before + 1))" "$VM_WORK/trace.log" | awk -v ms=$(( (t1 - t0) / 1000000 )) '
    /scsi_req_parsed/ { n++; if ($0 ~ /dir 2 /) { sub(/.*length /, ""); bytes += $1 } }
    END { printf "%d %d %d\n", ms, n, bytes }'
}

printf '%-10s %10s %10s %7s %10s %10s %14s %14s\n' case miravel_ms pair_ms ratio mir_cmds pair_cmds mir_bytes pair_bytes
# 2 GiB and 32 GiB plain cards (FAT32): 255 heads, 63 sectors, whole cylinders, 8 and 32 sectors per
# cluster, as the engine lays them out.
for row in "g2 4194304 8" "g32 67108864 32"; do
  set -- $row
  dev=$(vm_disk "$1") || fail "no disk $1"
  n=$(( ($2 / (255 * 63)) * 255 * 63 - 63 ))
  pair="printf 'start=63, size=$n, type=c, bootable\n' | sfdisk -q $dev && mkfs.fat -F 32 -s $3 -R 32 -f 2 -b 6 -h 63 -g 255/63 -n BENCH ${dev}1 && sync"
  for ((r = 0; r < runs; r++)); do
    read -r m_ms m_cmds m_bytes < <(measure "$bin/miravel-format" --yes --label BENCH "$(letter "$dev"):")
    wipefs -qa "$dev" >/dev/null 2>&1
    read -r p_ms p_cmds p_bytes < <(measure bash -c "$pair")
    printf '%-10s %10d %10d %7.2f %10d %10d %14d %14d\n' "$1" "$m_ms" "$p_ms" \
      "$(awk -v a="$m_ms" -v b="$p_ms" 'BEGIN { print a / b }')" "$m_cmds" "$p_cmds" "$m_bytes" "$p_bytes"
  done
done
