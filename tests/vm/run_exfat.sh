#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The SD layout's exFAT on a card behind a USB reader (33 GiB unless SIZE is given) in one guest boot
# (exfat_guest.sh), then on the host a second implementation, exfat-fuse, over a loop device at the
# partition's offset: the files the guest wrote read back, and a file written through it reads back
# after a remount. A card of 2 TiB and more gets a GUID table, and the reader's log of the format's
# commands (QEMU's scsi_req_parsed) must show READ CAPACITY(16), WRITE(16) past sector 2^32 - 1 and
# WRITE(10) below it.
#   run_exfat.sh BIN_DIR RUN_DIR [SIZE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 run=$2 card=${3:-33G}
source "$here/../support/require-tools.sh"
require_tools qemu-system-x86_64 losetup mount.exfat-fuse fsck.exfat sfdisk
rm -rf "$run"
mkdir -p "$run"
image=$run/usb.img
truncate -s "$card" "$image"
big=$(( $(stat -c %s "$image") / 512 > 0xFFFFFFFF ))
trace=()
[ "$big" = 1 ] && trace=(--trace scsi_req_parsed --trace scsi_req_parsed_lba --env VM_TRACE_FORMAT=1)
"$here/run-guest.py" --work "$run" --keep "$bin" --timeout "${VM_TIMEOUT:-900}" --usb "usb=$image" "${trace[@]}" \
  -- "$here/exfat_guest.sh" "$bin"

fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$big" = 1 ]; then
  [ "$(sfdisk --dump "$image" | sed -n 's/^label: //p')" = gpt ] || fail "no GUID table on the $card card"
  # Decimal opcodes: 158 SERVICE ACTION IN(16), 138 WRITE(16), 42 WRITE(10).
  grep -q "scsi_req_parsed .* command 158 " "$run/trace.log" || fail "no READ CAPACITY(16) in the trace"
  awk '/scsi_req_parsed_lba / && / command 138 / { sub(/.* lba /, ""); if ($1 + 0 >= 4294967296) n++ }
       END { exit n ? 0 : 1 }' "$run/trace.log" || fail "no WRITE(16) past sector 2^32 - 1 in the trace"
  awk '/scsi_req_parsed_lba / && / command 42 / { n++ } END { exit n ? 0 : 1 }' "$run/trace.log" ||
    fail "no WRITE(10) below 2^32 in the trace"
  echo "trace: READ CAPACITY(16), WRITE(16) past 2^32 - 1 and WRITE(10) below it"
fi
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
