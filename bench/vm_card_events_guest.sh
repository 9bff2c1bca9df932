#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest (run by bench/run_vm_card_events_bench.sh): how long after a medium change on the USB
# reader and in the SD slot a client polling the card service like the dialog sees it, over RUNS rounds.
#   vm_card_events_guest.sh BIN_DIR RUNS
set -uo pipefail
. "$VM_LIB"
bin=$1 runs=$2
vm_dbus_session "$0" "$@"
. "$(dirname "$0")/../tests/vm/card-events.sh"
"$bin/PellorServer" /regserver || fail "/regserver failed"
"$bin/miravel-format" --list >/dev/null || fail "no card service"
links=$XDG_RUNTIME_DIR/miravel/dosdevices
letter() { vm_letter "$links" "$1"; }
usb=$(vm_disk usb) && sd=$(vm_disk sd) || fail "a reader's disk is missing"
wait_for 10 letter "$usb" >/dev/null && wait_for 10 letter "$sd" >/dev/null || fail "no drive letters"
u=$(letter "$usb") s=$(letter "$sd")
card_latencies=()
card_watch_start "$bin"
for ((r = 0; r < runs; r++)); do
  card_event "usb-eject" "$u" "present=0" vm_eject usb
  card_event "usb-insert" "$u" "present=1 sectors=131072" vm_insert usb "$VM_WORK/a.img"
  card_event "usb-change" "$u" "present=1 sectors=262144" vm_insert usb "$VM_WORK/b.img"
  card_event "usb-change" "$u" "present=1 sectors=131072" vm_insert usb "$VM_WORK/a.img"
  card_event "sd-eject" "$s" "present=0" vm_eject sd
  card_event "sd-insert" "$s" "present=1 sectors=131072" vm_insert sd "$VM_WORK/sd-a.img"
  card_event "sd-change" "$s" "present=1 sectors=262144" vm_insert sd "$VM_WORK/sd-b.img"
  card_event "sd-change" "$s" "present=1 sectors=131072" vm_insert sd "$VM_WORK/sd-a.img"
done
card_watch_stop
echo "event        n  min_ms  median_ms  max_ms  over_1s"
for event in $(printf '%s\n' "${card_latencies[@]}" | cut -d' ' -f1 | sort -u); do
  printf '%s\n' "${card_latencies[@]}" | awk -v e="$event" '$1 == e { print $2 }' | sort -n | awk -v e="$event" '
    { v[++n] = $1; over += $1 > 1000 }
    END { printf "%-10s %3d %7d %10d %7d %8d\n", e, n, v[1], v[int((n + 1) / 2)], v[n], over }'
done
