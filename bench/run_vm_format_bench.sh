#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# miravel-format against the replay of its own WRITE commands (the physical floor) and against
# sfdisk + mkfs.fat + sync, alternating in one boot on the same USB reader in the QEMU guest, on sparse
# 2 GiB and 32 GiB cards; prints the medians and the ratios. Not a test.
# Usage: bench/run_vm_format_bench.sh [RUNS]   (default 6)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-6}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build miravel-format PellorServer replay_writes >/dev/null
work=$PWD/build/bench/vm-format
rm -rf "$work"
mkdir -p "$work"
truncate -s 2G "$work/g2.img"
truncate -s 32G "$work/g32.img"
tests/vm/run-guest.py --work "$work" --timeout 3000 --trace scsi_req_parsed --trace scsi_req_parsed_lba \
  --usb "g2=$work/g2.img" --usb "g32=$work/g32.img" -- "$PWD/bench/vm_format_guest.sh" "$PWD/build/bin" "$runs"
