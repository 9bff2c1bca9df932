#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The surface test (miravel-format --test, the format after it included) against mkfs.fat + mount +
# f3write + f3read + umount on the same USB reader in the QEMU guest, alternating in one boot, on a
# good card (a sparse image) and on a fake one that reports SIZE and drops what is written past half
# of it and seven sectors (nbdkit through tests/vm/fake_card.py); then, on the good card, dd writing
# and reading it whole (4 MiB blocks, oflag=direct / iflag=direct) against the overwrite and each pass
# of the surface test. Prints times, both verdicts and the medians. Not a test.
# Usage: bench/run_vm_surface_bench.sh [RUNS [SIZE]]   (default 3 runs on 4G cards)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3} size=${2:-4G}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build miravel-format PellorServer erase_card >/dev/null
work=$PWD/build/bench/vm-surface
rm -rf "$work"
mkdir -p "$work"
bytes=$(numfmt --from=iec "$size")
. tests/vm/nbd-cards.sh
trap 'nbd_stop_servers; rm -f "$work/good.img" "$work/fake.store"' EXIT
truncate -s "$bytes" "$work/good.img"
nbd_card fake drop "$bytes" $((bytes / 2 + 7 * 512)) "$work"
tests/vm/run-guest.py --work "$work" --timeout 6000 --usb "good=$work/good.img" --usb "fake=$work/fake.sock" \
  -- "$PWD/bench/vm_surface_guest.sh" "$PWD/build/bin" "$runs" good "good:$bytes" "fake:$bytes"
