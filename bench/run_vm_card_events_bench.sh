#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long a card taken out, put in or changed takes to reach a client polling the card service like
# the dialog (target: within 1 s), on a USB reader and in a built-in SD slot of the QEMU guest.
# Not a test. Usage: bench/run_vm_card_events_bench.sh [RUNS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build miravel-format PellorServer card_watch_client >/dev/null
work=$PWD/build/bench/vm-card-events
rm -rf "$work"
mkdir -p "$work"
truncate -s 64M "$work/a.img" "$work/sd-a.img"
truncate -s 128M "$work/b.img" "$work/sd-b.img"
tests/vm/run-guest.py --work "$work" --timeout 1200 --usb "usb=$work/a.img" --sd "sd=$work/sd-a.img" \
  -- "$PWD/bench/vm_card_events_guest.sh" "$PWD/build/bin" "$runs"
