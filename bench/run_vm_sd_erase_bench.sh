#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The erase of a card in the QEMU guest's built-in SD slot (sdhci-pci + sd-card): miravel-format
# --erase against --overwrite on the same card, and how much of it QEMU's sdcard_erase events cover.
# The card keeps nothing (run-guest.py's null card): QEMU carries out an ERASE by writing every block
# of the range to the card's drive, which over an image file took about two minutes a GiB here and
# would allocate all 64 GiB of it, so the time measured is the guest's side. Not a test.
# Usage: bench/run_vm_sd_erase_bench.sh [RUNS [OVERWRITES [SIZE]]]   (default 3 erases, 1 overwrite, 64G)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3} overwrites=${2:-1} size=${3:-64G}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build miravel-format PellorServer >/dev/null
work=$PWD/build/bench/vm-sd-erase
rm -rf "$work"
mkdir -p "$work"
tests/vm/run-guest.py --work "$work" --timeout 6000 --trace sdcard_erase --sd "sd=null:$(numfmt --from=iec "$size")" \
  -- "$PWD/bench/vm_sd_erase_guest.sh" "$PWD/build/bin" "$runs" "$overwrites"
