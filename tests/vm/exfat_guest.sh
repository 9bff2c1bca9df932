#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest: miravel-format --layout sd formats the card of a USB reader, which the SD layout gives
# exFAT; the guest kernel's own exfat driver mounts it, a file tree written there reads back after a
# remount with the page cache dropped, the kernel logs no exFAT-fs message, and fsck.exfat -n finds
# the volume clean before and after (its exit status: it can say "clean" and exit 4). Run by
# run_exfat.sh through run-guest.py with the reader it names.
#   exfat_guest.sh BIN_DIR
set -uo pipefail
. "$VM_LIB"
vm_dbus_session "$0" "$@"
bin=$1
[ -z "${VM_TRACE_FORMAT:-}" ] || { vm_trace scsi_req_parsed off; vm_trace scsi_req_parsed_lba off; }
fmt=$bin/miravel-format
links=$XDG_RUNTIME_DIR/miravel/dosdevices
mnt=/tmp/mnt
tree=/tmp/tree
mkdir -p "$mnt"
step() { echo "== $*"; }

step "the card service lists the reader"
"$bin/PellorServer" /regserver || fail "/regserver failed"
"$fmt" --list >"$VM_WORK/list.txt" 2>&1 || { cat "$VM_WORK/list.txt"; fail "--list failed"; }
cat "$VM_WORK/list.txt"
usb=$(vm_disk usb) || fail "the reader's disk is missing: $(ls /sys/block)"
drive=$(vm_letter "$links" "$usb") || fail "$usb has no drive letter"

step "--layout sd on $drive: ($usb)"
dmesg -C
# With VM_TRACE_FORMAT set, the reader logs the commands it receives during the format only.
trace_format() {
  [ -n "${VM_TRACE_FORMAT:-}" ] || return 0
  vm_trace scsi_req_parsed "$1"
  vm_trace scsi_req_parsed_lba "$1"
}
trace_format on
"$fmt" --yes --layout sd --label 照片2027 "$drive:" >"$VM_WORK/format.txt" 2>&1
status=$?
trace_format off
sed 's/^/  /' "$VM_WORK/format.txt"
[ $status = 0 ] || fail "the format failed"
part=$(vm_partition "$usb")
wait_for 10 test -b "$part" || fail "no partition $part after the format"
[ "$(blkid -p -o value -s TYPE "$part")" = exfat ] || fail "$part is not exFAT: $(blkid -p "$part")"
[ "$(blkid -p -o value -s LABEL "$part")" = 照片2027 ] || fail "$part: the label is not as typed: $(blkid -p "$part")"
fsck.exfat -n "$part" >"$VM_WORK/fsck-fresh.txt" 2>&1 || { cat "$VM_WORK/fsck-fresh.txt"; fail "fsck.exfat: the fresh volume is not clean"; }

step "the kernel's exfat driver: a file tree written, read back after a remount"
mkdir -p "$tree/photos/2027" "$tree/docs"
head -c 1 /dev/urandom >"$tree/one-byte"
head -c 300000 /dev/urandom >"$tree/photos/2027/IMG_0001.JPG"   # a cluster and a part
head -c 3000000 /dev/urandom >"$tree/photos/2027/VID_0001.MP4"  # several clusters
echo "written in the guest" >"$tree/docs/说明.txt"
mount -t exfat "$part" "$mnt" || fail "$part: the exfat driver does not mount it"
cp -r "$tree/." "$mnt/" || fail "cannot write the tree"
umount "$mnt" || fail "cannot unmount"
echo 3 >/proc/sys/vm/drop_caches
mount -t exfat -o ro "$part" "$mnt" || fail "$part: not mounted a second time"
diff -r "$tree" "$mnt" || fail "the tree did not read back"
umount "$mnt"
if dmesg | grep 'exFAT-fs'; then fail "the kernel logged the lines above"; fi
fsck.exfat -n "$part" >"$VM_WORK/fsck-used.txt" 2>&1 || { cat "$VM_WORK/fsck-used.txt"; fail "fsck.exfat: the volume is not clean after the writes"; }
echo "  $part: exFAT, clean, the tree reads back, no exFAT-fs message"
