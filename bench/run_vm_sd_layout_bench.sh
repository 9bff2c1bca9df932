#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The SD layout on the guest's USB reader: miravel-format --layout sd (its read-back included) against
# sfdisk + mkfs.exfat making the same layout, alternating in one boot on one sparse card; prints the
# medians, the ratio and the bytes each wrote, from QEMU's trace of the reader's commands. Not a test.
# Usage: bench/run_vm_sd_layout_bench.sh [RUNS] [SIZE]   (default 5 runs on a 512G card)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5} size=${2:-512G}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build miravel-format PellorServer >/dev/null
# The SD table's boundary unit and cluster for the card's size (engine/SdLayout.h); the table gives
# exFAT above 32 GiB, and an MBR (which sfdisk writes here) reaches to 2 TiB.
sectors=$(( $(numfmt --from=iec "$size") / 512 ))
if [ "$sectors" -le 67108864 ] || [ "$sectors" -gt 4294967295 ]; then
  echo "the SD layout is exFAT on an MBR for cards above 32 GiB and below 2 TiB, not $size" >&2; exit 2
elif [ "$sectors" -le 268435456 ]; then unit=16M cluster=128K
elif [ "$sectors" -le 1073741824 ]; then unit=32M cluster=256K
else unit=64M cluster=512K
fi
work=$PWD/build/bench/vm-sd-layout
rm -rf "$work"
mkdir -p "$work"
trap 'rm -f "$work/card.img"' EXIT
truncate -s "$size" "$work/card.img"
tests/vm/run-guest.py --work "$work" --timeout 3000 --trace scsi_req_parsed --usb "card=$work/card.img" \
  -- "$PWD/bench/vm_sd_layout_guest.sh" "$PWD/build/bin" "$runs" "$cluster" "$unit"
