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

# check_cards CARD...: one boot with each card (ID:KIND:SIZE:REAL) behind its own USB reader, checked
# there by the script $guest, the guest started with the options $options besides.
guest=capacity_guest.sh
options=()
check_cards() {
  local card id kind bytes real usb=()
  for card in "$@"; do
    IFS=: read -r id kind bytes real <<<"$card"
    nbd_card "$id" "$kind" "$bytes" "$real" "$run"
    usb+=(--usb "$id=$run/$id.sock")
  done
  "$here/run-guest.py" --work "$run" --timeout "${VM_TIMEOUT:-1500}" "${usb[@]}" "${options[@]}" \
    -- "$here/$guest" "$bin" "$@"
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
# Cards of 2 TiB and more, where the check's commands must address sectors past 2^32 - 1: a good
# 4 TiB card, one that counts its addresses in 32 bits (it wraps at 2 TiB), and one that drops what it
# is given past 2 TiB and 1 GiB. The reader's log must show READ CAPACITY(16), and READ(16) and
# WRITE(16) past sector 2^32 - 1.
guest=capacity_big_guest.sh
options=(--trace scsi_req_parsed --trace scsi_req_parsed_lba)
check_cards "big:good:$((4 << 40)):$((4 << 40))" \
            "bigwrap:wrap:$((4 << 40)):$((2 << 40))" \
            "bigdrop:drop:$((3 << 40)):$(((2 << 40) + (1 << 30) + 7 * 512))"
# Decimal opcodes: 158 SERVICE ACTION IN(16), 136 READ(16), 138 WRITE(16).
grep -q "scsi_req_parsed .* command 158 " "$run/trace.log" || { echo "FAIL: no READ CAPACITY(16) in the trace"; exit 1; }
for op in 136 138; do
  awk -v op="$op" '/scsi_req_parsed_lba / && $0 ~ (" command " op " ") { sub(/.* lba /, ""); if ($1 + 0 >= 4294967296) n++ }
       END { exit n ? 0 : 1 }' "$run/trace.log" || { echo "FAIL: no command $op past sector 2^32 - 1 in the trace"; exit 1; }
done
echo "trace: READ CAPACITY(16), READ(16) and WRITE(16) past sector 2^32 - 1"
