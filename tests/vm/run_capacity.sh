#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fake cards in the guest: nbdkit serves each card over a unix socket with the behaviour
# fake_card.py gives it (a good card, one that wraps around, one that drops writes, one that fails
# past a point), QEMU puts each behind a USB reader, and capacity_guest.sh checks them there with
# miravel-format and f3probe.
#   run_capacity.sh BIN_DIR RUN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd) run=$2
for tool in qemu-system-x86_64 nbdkit f3probe fsck.fat; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; run scripts/setup.sh"; exit 1; }
done
nbdkit python --dump-plugin >/dev/null 2>&1 || { echo "FAIL: nbdkit's python plugin is missing; run scripts/setup.sh"; exit 1; }
rm -rf "$run"
mkdir -p "$run"

. "$here/nbd-cards.sh"

# check_cards CARD...: one boot with each card (ID:KIND:SIZE:REAL) behind its own USB reader.
check_cards() {
  local card id kind bytes real usb=()
  for card in "$@"; do
    IFS=: read -r id kind bytes real <<<"$card"
    nbd_card "$id" "$kind" "$bytes" "$real" "$run"
    usb+=(--usb "$id=$run/$id.sock")
  done
  "$here/run-guest.py" --work "$run" --timeout "${VM_TIMEOUT:-1500}" "${usb[@]}" \
    -- "$here/capacity_guest.sh" "$bin" "$@"
}

size=$((1 << 30))
check_cards "good:good:$size:$size" \
            "wrap:wrap:$size:$((512 << 20))" \
            "drop:drop:$size:$(((300 << 20) + 7 * 512))" \
            "error:error:$size:$(((200 << 20) + 3 * 512))"
# Wraps at sizes that are no power of two, nor a multiple of a large one: 1000 MiB, 8 GB (7629 MiB),
# 3333 MiB and 30000 MiB.
check_cards "wrap1000:wrap:$((2 << 30)):$((1000 << 20))" \
            "wrap7629:wrap:$((32 << 30)):$((7629 << 20))" \
            "wrap3333:wrap:$((8 << 30)):$((3333 << 20))" \
            "wrap30000:wrap:$((32 << 30)):$((30000 << 20))"
