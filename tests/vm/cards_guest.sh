#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest: the card service started by D-Bus activation lists the real readers; miravel-format
# formats cards on a USB reader (through SG_IO), on a slot of a multi-slot reader and in the SD slot,
# which the guest's own vfat driver then mounts; a mounted card is unmounted first; the SD card's own
# registers and the readers' models are shown; three slots formatted in one run, one of them pulled
# midway, fail alone; a write-protected card and a card with 4096-byte blocks fail with nothing
# written and say why; a card pulled during a format fails; a reader unplugged and plugged back keeps
# its letters; a polling client of the
# service sees a card taken out, put in and changed on the USB reader and in the SD slot. Run by
# run_cards.sh through run-guest.py with the devices it names.
#   cards_guest.sh BIN_DIR [--in-session]
set -uo pipefail
. "$VM_LIB"
bin=$1

if [ "${2:-}" != --in-session ]; then
  # The bus looks for activation files under the password database's home (root's /root, read-only
  # in the guest unless given a tmpfs), while HOME points elsewhere, as under sudo -E or in CI.
  mount -t tmpfs -o mode=0700 tmpfs /root || fail "no tmpfs for /root"
  export XDG_RUNTIME_DIR=/tmp/runtime
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  exec dbus-run-session -- bash "$0" "$bin" --in-session
fi

fmt=$bin/miravel-format
links=$XDG_RUNTIME_DIR/miravel/dosdevices
freedos=$VM_WORK/FreeDOS
mnt=/tmp/mnt
mkdir -p "$mnt"
step() { echo "== $*"; }

letter() { vm_letter "$links" "$1"; }


# format OUTPUT_NAME ARGS...: miravel-format under strace; the output kept in $VM_WORK/NAME.txt.
format() {
  local name=$1; shift
  strace -f -qq -e trace=ioctl,pwrite64,pwritev,pwritev2,write -e signal=none -o "$VM_WORK/$name.strace" \
    "$fmt" --yes "$@" >"$VM_WORK/$name.txt" 2>&1
  local status=$?
  sed "s/^/  $name: /" "$VM_WORK/$name.txt"
  return $status
}

# The device was written with SG_IO commands and never with pwrite.
assert_sg_io() {
  local name=$1 writes
  writes=$(grep -c 'SG_IO.*dxfer_direction=SG_DXFER_TO_DEV' "$VM_WORK/$name.strace")
  [ "$writes" -gt 0 ] || fail "$name: no SG_IO write was sent"
  grep -q 'pwrite' "$VM_WORK/$name.strace" && fail "$name: the card was written with pwrite"
  echo "  $name: $writes SG_IO writes, no pwrite"
}

# verify DEVICE FATTYPE: the first partition passes fsck.fat -n, is of that FAT type, and the guest's
# vfat driver mounts it and reads back a file written there (after the page cache is dropped).
verify() {
  local dev=$1 type=$2 part
  part=$(vm_fat_partition "$dev" "$type") || exit 1
  vm_vfat_round_trip "$part" "$mnt"
  echo "  $part: $type, fsck.fat clean, a file reads back"
}

mkdir -p "$freedos"
printf 'test kernel\r\n' >"$freedos/KERNEL.SYS"
head -c 3000 /dev/urandom >"$freedos/SYS.COM"
head -c 70000 /dev/urandom >"$freedos/COMMAND.COM"

step "registration where the bus looks; the service started by D-Bus activation"
"$bin/PellorServer" /regserver || fail "/regserver failed"
ls /root/.local/share/dbus-1/services/*.service >/dev/null 2>&1 || fail "no activation file under /root/.local/share"
"$fmt" --list >"$VM_WORK/list.txt" 2>&1 || { cat "$VM_WORK/list.txt"; fail "--list failed"; }
cat "$VM_WORK/list.txt"
"$bin/PellorServer" --list >"$VM_WORK/server-list.txt" 2>&1 || fail "PellorServer --list failed"
cat "$VM_WORK/server-list.txt"

usb=$(vm_disk usb) && sd=$(vm_disk sd) && slot0=$(vm_disk multi-0) && slot1=$(vm_disk multi-1) &&
  slot2=$(vm_disk multi-2) && slot3=$(vm_disk multi-3) && wp=$(vm_disk wp) && big=$(vm_disk big) ||
  fail "a reader's disk is missing: $(ls /sys/block)"
for dev in "$usb" "$sd" "$slot0" "$slot1" "$slot2" "$slot3" "$wp" "$big"; do
  wait_for 5 letter "$dev" >/dev/null || fail "$dev has no drive letter"
done
# Each slot listed with its type: the multi-slot reader's product names, the SD slot as SD; an SD
# card (all of them here 2 GiB or less) with its class after its size.
for pair in "$slot0 SD" "$slot1 CF" "$slot2 MS" "$slot3 xD" "$sd SD"; do
  set -- $pair
  class=; [ "$2" = SD ] && class=" SDSC"
  grep -qE "^\[$(letter "$1"):\\\\\] \[[0-9]+[MG]B$class\] $2 *$" "$VM_WORK/list.txt" || fail "$1 is not listed as $2"
done

step "card changes reach a polling client of the service (USB reader and SD slot)"
. "$(dirname "$0")/card-events.sh"
card_watch_start "$bin"
u=$(letter "$usb") s=$(letter "$sd")
card_event "USB eject" "$u" "present=0" vm_eject usb
card_event "USB insert" "$u" "present=1 sectors=131072" vm_insert usb "$VM_WORK/usb.img"
card_event "USB change" "$u" "present=1 sectors=2097152" vm_insert usb "$VM_WORK/usb-1g.img"
card_event "USB change back" "$u" "present=1 sectors=131072" vm_insert usb "$VM_WORK/usb.img"
card_event "SD eject" "$s" "present=0" vm_eject sd
card_event "SD insert" "$s" "present=1 sectors=2097152" vm_insert sd "$VM_WORK/sd.img"
card_event "SD change" "$s" "present=1 sectors=1048576" vm_insert sd "$VM_WORK/sd-512m.img"
card_event "SD change back" "$s" "present=1 sectors=2097152" vm_insert sd "$VM_WORK/sd.img"
card_watch_stop
wait_for 10 vm_disk sd >/dev/null && sd=$(vm_disk sd) || fail "the SD card is gone after the changes"
wait_for 10 letter "$sd" >/dev/null || fail "$sd has no drive letter after the changes"

step "USB reader: a mounted card is unmounted, then formatted FAT16 through SG_IO"
printf 'label: dos\n,,c\n' | sfdisk -q "$usb" >/dev/null || fail "cannot partition $usb"
wait_for 10 test -b "${usb}1" || fail "no ${usb}1"
mkfs.fat -F 16 "${usb}1" >/dev/null && mount -t vfat "${usb}1" "$mnt" || fail "cannot mount ${usb}1"
format usb-fat16 --label DATA "$(letter "$usb"):" || fail "the FAT16 format failed"
grep -q "^Format Successfully.$" "$VM_WORK/usb-fat16.txt" || fail "no success text"
grep -q " $mnt " /proc/mounts && fail "the card is still mounted"
assert_sg_io usb-fat16
verify "$usb" FAT16
[ "$(blkid -p -o value -s LABEL "${usb}1")" = DATA ] || fail "the label DATA is not on the card"
umount "$mnt"

step "USB reader: start disk"
format usb-startdisk --start-disk "$freedos" "$(letter "$usb"):" || fail "the start disk failed"
grep -q "^Format as Start Disk Successfully.$" "$VM_WORK/usb-startdisk.txt" || fail "no success text"
assert_sg_io usb-startdisk
verify "$usb" FAT16
cmp "$mnt/KERNEL.SYS" "$freedos/KERNEL.SYS" && cmp "$mnt/COMMAND.COM" "$freedos/COMMAND.COM" ||
  fail "the system files differ from their sources"
umount "$mnt"

step "USB reader: a 1 GiB card put in, formatted FAT32"
vm_insert usb "$VM_WORK/usb-1g.img" || fail "the medium was not changed"
blockdev --rereadpt "$usb" 2>/dev/null  # the kernel learns of a USB medium change only when asked
wait_for 10 grep -qE "^$(letter "$usb"): .* 2097152 sectors $usb$" <("$bin/PellorServer" --list) ||
  fail "the 1 GiB card was not listed"
format usb-fat32 "$(letter "$usb"):" || fail "the FAT32 format failed"
assert_sg_io usb-fat32
verify "$usb" FAT32
umount "$mnt"

step "multi-slot reader: the SD slot formatted, the CF slot untouched"
format slot-fat16 "$(letter "$slot0"):" || fail "the slot's format failed"
assert_sg_io slot-fat16
verify "$slot0" FAT16
umount "$mnt"

step "SD slot: FAT32, then a start disk"
format sd-fat32 "$(letter "$sd"):" || fail "the SD card's format failed"
verify "$sd" FAT32
umount "$mnt"
# What QEMU's SD card says of itself (CID, CSD, SSR), in the warning before that format and in the
# verbose list; the readers' vendor and model beside their devices.
sd_identity=('Card: 0xAA "QEMU!", SDSC' 'Made 02/2006, serial number 0xdeadbeef' 'Erase unit: 4.0 MiB')
for line in "${sd_identity[@]}"; do
  grep -qxF "$line" <(sed 's/^ *//' "$VM_WORK/sd-fat32.txt") || fail "the SD card's warning does not say: $line"
done
"$fmt" --list --verbose >"$VM_WORK/list-verbose.txt" 2>&1 || fail "--list --verbose failed"
sed 's/^/  list: /' "$VM_WORK/list-verbose.txt"
# card_entry LETTER: the verbose list's lines of that drive, its own line left out.
card_entry() {
  awk -v head="[$1:\\\\]" 'index($0, head) == 1 { on = 1; next } /^\[/ { on = 0 } on' "$VM_WORK/list-verbose.txt"
}
for line in "${sd_identity[@]}"; do
  grep -qxF "$line" <(card_entry "$(letter "$sd")" | sed 's/^ *//') || fail "--list --verbose does not say of $sd: $line"
done
for pair in "$usb|QEMU QEMU HARDDISK" "$slot0|QEMU SD" "$slot2|QEMU MS"; do
  dev=${pair%%|*} model=${pair#*|}
  grep -qxF "  $dev ($model)" <(card_entry "$(letter "$dev")") || fail "--list --verbose does not give $dev as $model"
done
format sd-startdisk --start-disk "$freedos" "$(letter "$sd"):" || fail "the SD start disk failed"
verify "$sd" FAT16
cmp "$mnt/SYS.COM" "$freedos/SYS.COM" || fail "SYS.COM differs from its source"
umount "$mnt"

step "multi-slot reader: three cards in one run, the second pulled during its format"
# The second card (1 GiB, so FAT32 with its larger FATs) has its writes slowed to 256 KiB/s, which makes
# its format take several seconds, so that the pull lands inside it whatever the host's speed; the first
# and the third must come out formatted and clean, the CF slot beside them untouched (run_cards.sh),
# and the summary must give each card its own line.
l0=$(letter "$slot0") l2=$(letter "$slot2") l3=$(letter "$slot3")
qmp "{\"execute\":\"block_set_io_throttle\",\"arguments\":{\"id\":\"$(vm_device multi-2 medium)\",\"bps\":0,\
\"bps_rd\":0,\"bps_wr\":262144,\"iops\":0,\"iops_rd\":0,\"iops_wr\":0}}" >/dev/null || fail "no write throttle"
: >"$VM_WORK/several.txt"
"$fmt" --yes "$l0:" "$l2:" "$l3:" >"$VM_WORK/several.txt" 2>&1 &
job=$!
second_writing() {
  awk -v name="$l2:" '$0 == name { on = 1 } on && /^Progress: 10%$/ { seen = 1 } END { exit !seen }' "$VM_WORK/several.txt"
}
wait_for 120 second_writing || { kill $job; cat "$VM_WORK/several.txt"; fail "the second card's format did not start"; }
vm_eject multi-2 || fail "the second card was not pulled"
wait_for 180 bash -c "! kill -0 $job 2>/dev/null" || { kill $job; fail "the run hangs after the pull"; }
wait $job && { cat "$VM_WORK/several.txt"; fail "the run with a pulled card ended with status 0"; }
sed "s/^/  several: /" "$VM_WORK/several.txt"
summary=$(grep -E "^($l0|$l2|$l3): Format " "$VM_WORK/several.txt")
[ "$(wc -l <<<"$summary")" = 3 ] || fail "the summary has not one line per card"
grep -qxF "$l0: Format Successfully." <<<"$summary" || fail "$l0 is not reported formatted"
# QEMU answers commands to the pulled slot's LUN with ILLEGAL REQUEST, LOGICAL UNIT NOT SUPPORTED
# (a lone USB reader says MEDIUM NOT PRESENT): the line gives the failure and whichever reason that is.
grep -qE "^$l2: Format Unsuccessfully! (The card was removed\.|The card reported an error .*25h/00h.*)$" <<<"$summary" ||
  fail "$l2 is not reported failed with the reason of the pull"
grep -qxF "$l3: Format Successfully." <<<"$summary" || fail "$l3 is not reported formatted"
verify "$slot0" FAT16
umount "$mnt"
verify "$slot3" FAT16
umount "$mnt"
"$fmt" --list >/dev/null || fail "the service stopped answering after the pull"

step "write-protected card: listed as locked and refused before the warning, nothing sent to it"
name=refused-${wp##*/}
"$fmt" --list | grep -q "^\[$(letter "$wp"):\\\] .*(write-protected)$" || fail "$wp: not listed as write-protected"
format "$name" "$(letter "$wp"):" && fail "$wp: the format succeeded"
grep -qF "The card is write-protected" "$VM_WORK/$name.txt" || fail "$wp: the reason is not the lock switch"
grep -q "^Warning:" "$VM_WORK/$name.txt" && fail "$wp: the warning came before the refusal"
grep -q 'SG_IO' "$VM_WORK/$name.strace" && fail "$wp: a command was sent to the locked card"

step "4096-byte card: the failure result, nothing written"
name=refused-${big##*/}
format "$name" "$(letter "$big"):" && fail "$big: the format succeeded"
grep -q "^Format Unsuccessfully!$" "$VM_WORK/$name.txt" || fail "$big: no failure text"
grep -qF "The card's sector size of 4096 bytes is not supported" "$VM_WORK/$name.txt" ||
  fail "$big: the reason is not the sector size"
"$fmt" --list >/dev/null || fail "the service stopped answering"

step "USB reader: the card pulled during a format"
# Writes to the reader are slowed to 256 KiB/s (the format then takes about ten seconds) so that the pull lands inside the format, whatever the
# host's speed; the format must end in the failure result, not hang, and the service keep answering.
qmp "{\"execute\":\"block_set_io_throttle\",\"arguments\":{\"id\":\"$(vm_device usb medium)\",\"bps\":0,\
\"bps_rd\":0,\"bps_wr\":262144,\"iops\":0,\"iops_rd\":0,\"iops_wr\":0}}" >/dev/null || fail "no write throttle"
: >"$VM_WORK/pulled.txt"
"$fmt" --yes "$(letter "$usb"):" >"$VM_WORK/pulled.txt" 2>&1 &
job=$!
wait_for 60 grep -q "Progress: 10%" "$VM_WORK/pulled.txt" || fail "the format did not start writing"
vm_eject usb || fail "the card was not pulled"
t0=$(date +%s%N)
wait_for 60 bash -c "! kill -0 $job 2>/dev/null" || { kill $job; fail "the format hangs after the card was pulled"; }
wait $job && { cat "$VM_WORK/pulled.txt"; fail "the format of a pulled card succeeded"; }
echo "  the format ended $(( ($(date +%s%N) - t0) / 1000000 )) ms after the pull"
sed "s/^/  pulled: /" "$VM_WORK/pulled.txt"
grep -q "^Format Unsuccessfully!$" "$VM_WORK/pulled.txt" || fail "no failure text after the pull"
grep -qF "The card was removed." "$VM_WORK/pulled.txt" || fail "the reason is not that the card was removed"
"$fmt" --list >/dev/null || fail "the service stopped answering after the pull"

step "multi-slot reader unplugged and plugged back: its slots go and come back with their letters"
slot0_letter=$(letter "$slot0") slot1_letter=$(letter "$slot1")
listed() { "$bin/PellorServer" --list | grep -q "^$1: "; }
t0=$(date +%s%N)
vm_unplug multi || fail "the reader was not unplugged"
wait_for 10 bash -c "! \"$bin/PellorServer\" --list | grep -q '^$slot0_letter: '" || fail "the unplugged slot is still listed"
echo "  gone from the list after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
t0=$(date +%s%N)
vm_plug multi || fail "the reader was not plugged back"
wait_for 20 listed "$slot1_letter" || fail "the CF slot did not come back as $slot1_letter:"
echo "  back in the list after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
listed "$slot0_letter" || fail "the SD slot did not come back as $slot0_letter:"
echo "PASS"
