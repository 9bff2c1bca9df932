#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times miravel-format on sparse image files (the whole job path: worker thread, CFormatJob,
# 128-sector READ(10)/WRITE(10) commands through the SCSI translator, volume dismount) against
# sfdisk + mkfs.fat doing the same partition and file system.
#   2 GiB: start disk (FAT16, FreeDOS files copied) vs sfdisk + mkfs.fat -F16
#   32 GiB: plain card (FAT32)                      vs sfdisk + mkfs.fat -F32
# Usage: run_format_job_bench.sh BUILD_DIR [RUNS]
# The aim for 32 GiB is at most 0.3 times the wall time of the pair.
set -euo pipefail
build="${1:-build}"
runs="${2:-10}"
cli="$build/bin/miravel-format"
[ -x "$cli" ] || { echo "no $cli; build the miravel-format target first" >&2; exit 2; }
for tool in hyperfine sfdisk mkfs.fat; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup.sh installs it)" >&2; exit 2; }
done

work="$(mktemp -d /tmp/miravel-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/FreeDOS"
head -c 45000 /dev/urandom >"$work/FreeDOS/KERNEL.SYS"
head -c 9000 /dev/urandom >"$work/FreeDOS/SYS.COM"
head -c 66000 /dev/urandom >"$work/FreeDOS/COMMAND.COM"

# Each run starts from a fresh sparse file of the size, so no run profits from blocks a previous one
# allocated.
fresh() { printf 'rm -f %s && truncate -s %s %s' "$2" "$1" "$2"; }

bench() {
  local name="$1" size="$2" ours="$3" pair="$4"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$name.json" \
    --prepare "$(fresh "$size" "$work/a.img")" -n "miravel-format $name" "$ours" \
    --prepare "$(fresh "$size" "$work/b.img")" -n "sfdisk+mkfs.fat $name" "$pair" >&2
  python3 - "$work/$name.json" "$name" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, pair = r[0]["median"], r[1]["median"]
print(f"{sys.argv[2]:>6}: miravel-format {ours * 1000:8.1f} ms, sfdisk+mkfs.fat {pair * 1000:8.1f} ms, "
      f"ratio {ours / pair:5.2f}")
PY
}

# The partition where the job puts it: one primary partition from sector 63 (legacy geometry).
bench 2GiB 2G \
  "$cli --yes --size 2G --start-disk $work/FreeDOS --label BENCH $work/a.img >/dev/null" \
  "printf 'start=63,type=6,bootable\n' | sfdisk -q $work/b.img && mkfs.fat -F 16 -n BENCH --offset 63 $work/b.img >/dev/null"
bench 32GiB 32G \
  "$cli --yes --size 32G --label BENCH $work/a.img >/dev/null" \
  "printf 'start=63,type=c\n' | sfdisk -q $work/b.img && mkfs.fat -F 32 -n BENCH --offset 63 $work/b.img >/dev/null"
