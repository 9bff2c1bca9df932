#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest: miravel-format.exe under Wine formats the card of a USB reader named by its drive
# letter, as a data card and as a start disk. Wine carries out the program's pass-through requests as
# SG_IO on the device, which strace shows (and no pwrite to it); fsck.fat, blkid and the guest's vfat
# driver check the card. A write-protected card is refused before anything is written to it. There is
# no card-reader service: the letter is the system's own, a link in the prefix's dosdevices folder.
#   wine_guest.sh WINDOWS_BIN_DIR HOST_WINE_PREFIX
set -uo pipefail
. "$VM_LIB"
bin=$1 host_prefix=$2
fmt=$bin/miravel-format.exe
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
mnt=/tmp/mnt
mkdir -p "$mnt"
step() { echo "== $*"; }

usb=$(vm_disk usb) && other=$(vm_disk other) && wp=$(vm_disk wp) || fail "a reader's disk is missing: $(ls /sys/block)"

# The prefix made on the host, its registry copied (Wine writes it back) and its C: drive shared
# read-only: the program writes nothing there.
export WINEPREFIX=/tmp/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$WINEPREFIX/dosdevices"
cp "$host_prefix"/*.reg "$host_prefix/.update-timestamp" "$WINEPREFIX/" || fail "cannot copy the Wine prefix"
ln -s "$host_prefix/drive_c" "$WINEPREFIX/dosdevices/c:"
ln -s / "$WINEPREFIX/dosdevices/z:"
# E: is the USB reader's card, F: the write-protected one. Wine gives a disk it knows only through
# such a link the device number 1: the program names the card's disk \\.\PhysicalDrive1.
ln -s "$usb" "$WINEPREFIX/dosdevices/e::"
ln -s "$usb" "$WINEPREFIX/dosdevices/physicaldrive1"
ln -s "$wp" "$WINEPREFIX/dosdevices/f::"
t0=$(date +%s)
# Wine's own processes end with the program (no persistent wineserver): strace -f follows them too,
# and would wait for any that stayed.
trap 'wineserver -k 2>/dev/null' EXIT

# format NAME ARGS...: the program under strace (descriptors named by their paths); output in NAME.txt.
format() {
  local name=$1; shift
  local s0=$(date +%s)
  strace -f -qq -y -e trace=ioctl,pwrite64,pwritev,pwritev2 -e signal=none -o "$VM_WORK/$name.strace" \
    "$wine" "$fmt" --yes "$@" >"$VM_WORK/$name.txt" 2>&1 &
  local tracer=$! program
  # strace -f also follows the helpers Wine starts (services, explorer), and waits for any that
  # outlive the program: once the program has ended they are stopped. strace returns its status.
  wait_for 5 pgrep -P "$tracer" >/dev/null && program=$(pgrep -P "$tracer" | head -1)
  while [ -n "${program:-}" ] && kill -0 "$program" 2>/dev/null; do sleep 0.5; done
  wait_for 10 bash -c "! kill -0 $tracer 2>/dev/null" || wineserver -k 2>/dev/null
  wait "$tracer"
  local status=$?
  tr -d '\r' <"$VM_WORK/$name.txt" | sed "s/^/  $name: /"
  echo "  $name: $(( $(date +%s) - s0 )) s"
  return $status
}

# The card was written with SG_IO commands on its own descriptor and never with pwrite.
assert_sg_io() {
  local name=$1 dev=$2 writes
  writes=$(grep -c "<$dev>, SG_IO.*dxfer_direction=SG_DXFER_TO_DEV" "$VM_WORK/$name.strace")
  [ "$writes" -gt 0 ] || fail "$name: no SG_IO write was sent to $dev"
  grep -qE "pwrite[^(]*\([0-9]+<$dev>" "$VM_WORK/$name.strace" && fail "$name: $dev was written with pwrite"
  echo "  $name: $writes SG_IO writes to $dev, no pwrite"
}

verify() {
  local dev=$1 type=$2 part
  # Windows reads the new partition table when the program asks it to (IOCTL_DISK_UPDATE_PROPERTIES);
  # Wine has no table of its own to re-read and passes nothing on, so the guest's kernel is asked
  # here. SG_IO wrote past the page cache: what it holds of the card is dropped.
  blockdev --flushbufs "$dev" && blockdev --rereadpt "$dev" || fail "$dev: the partition table was not re-read"
  echo 3 >/proc/sys/vm/drop_caches
  part=$(vm_fat_partition "$dev" "$type") || exit 1
  vm_vfat_round_trip "$part" "$mnt"
  echo "  $part: $type, fsck.fat clean, a file reads back"
}

cd "$VM_WORK" || fail "no run folder"
mkdir -p FreeDOS
printf 'test kernel\r\n' >FreeDOS/KERNEL.SYS
head -c 3000 /dev/urandom >FreeDOS/SYS.COM
head -c 70000 /dev/urandom >FreeDOS/COMMAND.COM

step "USB reader: a data card through the pass-through request"
format data --label WINDATA E: || fail "the data card's format failed"
grep -qx "Format Successfully." <(tr -d '\r' <"$VM_WORK/data.txt") || fail "no success text"
grep -qF '\\.\PhysicalDrive1' "$VM_WORK/data.txt" || fail "the warning does not name the card's disk"
assert_sg_io data "$usb"
verify "$usb" FAT16
[ "$(blkid -p -o value -s LABEL "$(vm_partition "$usb")")" = WINDATA ] || fail "the label WINDATA is not on the card"
umount "$mnt"

step "USB reader: a start disk"
format start --start-disk FreeDOS E: || fail "the start disk failed"
grep -qx "Format as Start Disk Successfully." <(tr -d '\r' <"$VM_WORK/start.txt") || fail "no success text"
assert_sg_io start "$usb"
verify "$usb" FAT16
for file in KERNEL.SYS SYS.COM COMMAND.COM; do
  cmp "$mnt/$file" "FreeDOS/$file" || fail "$file differs from its source"
done
umount "$mnt"

step "write-protected card: refused before its warning, nothing written to it"
# Under Wine the read-only Linux device behind F: is not opened at all yet, so the program finds no
# card there (and says the service cannot be reached) rather than naming the lock switch.
format locked F: && fail "the write-protected card was formatted"
grep -q "^Warning:" "$VM_WORK/locked.txt" && fail "the warning came before the refusal"
grep -q "<$wp>, SG_IO.*SG_DXFER_TO_DEV" "$VM_WORK/locked.strace" && fail "a write was sent to the locked card"
grep -q "<$other>" "$VM_WORK"/*.strace && fail "the other reader's card was opened"
echo "  Wine's part of the run: $(( $(date +%s) - t0 )) s"
echo PASS
