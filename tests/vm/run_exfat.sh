#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The SD layout's exFAT on a 33 GiB card behind a USB reader in one guest boot (exfat_guest.sh), then
# on the host a second implementation, exfat-fuse, over a loop device at the partition's offset: the
# files the guest wrote read back, and a file written through it reads back after a remount.
#   run_exfat.sh BIN_DIR RUN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 run=$2
source "$here/../support/require-tools.sh"
require_tools qemu-system-x86_64 losetup mount.exfat-fuse fsck.exfat sfdisk
rm -rf "$run"
mkdir -p "$run"
image=$run/usb.img
truncate -s 33G "$image"
"$here/run-guest.py" --work "$run" --keep "$bin" --timeout "${VM_TIMEOUT:-900}" --usb "usb=$image" \
  -- "$here/exfat_guest.sh" "$bin"

fail() { echo "FAIL: $*" >&2; exit 1; }
start=$(sfdisk --dump "$image" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p' | head -n1)
size=$(sfdisk --dump "$image" | sed -n 's/.*size= *\([0-9]*\),.*/\1/p' | head -n1)
loop=$(losetup -f --show -o $((start * 512)) --sizelimit $((size * 512)) "$image")
mnt=$run/mnt
mkdir -p "$mnt"
cleanup() { umount "$mnt" 2>/dev/null || true; losetup -d "$loop" 2>/dev/null || true; }
trap cleanup EXIT
mount.exfat-fuse "$loop" "$mnt" || fail "exfat-fuse does not mount the card"
[ "$(cat "$mnt/docs/说明.txt")" = "written in the guest" ] || fail "exfat-fuse does not read the guest's file"
[ "$(stat -c %s "$mnt/photos/2027/VID_0001.MP4")" = 3000000 ] || fail "exfat-fuse sees another size"
head -c 1000000 /dev/urandom >"$run/host.bin"
cp "$run/host.bin" "$mnt/host.bin"
umount "$mnt"
mount.exfat-fuse -o ro "$loop" "$mnt" || fail "exfat-fuse does not mount the card a second time"
cmp "$run/host.bin" "$mnt/host.bin" || fail "the file written through exfat-fuse did not read back"
umount "$mnt"
fsck.exfat -n "$loop" || fail "fsck.exfat: not clean after exfat-fuse wrote to it"
echo "exfat-fuse: the guest's files read, a file written reads back, fsck.exfat clean"
