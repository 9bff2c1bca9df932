#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In the guest: udevd, the system bus, polkitd and udisksd as a desktop has them, and a user who is
# neither root nor in the disk group. Without a polkit rule that user's format fails before anything
# is written and the reason says what to do; with the rule miravel-format opens the cards through
# udisks2, unmounts a card that root mounted, and the cards pass fsck.fat and mount. Run by
# run_udisks.sh through run-guest.py with a USB reader (usb) and an SD slot (sd).
#   udisks_guest.sh BIN_DIR
set -uo pipefail
. "$VM_LIB"
bin=$1
fmt=$bin/miravel-format
mnt=/tmp/mnt
mkdir -p "$mnt"
step() { echo "== $*"; }

step "udevd, the system bus, polkitd, udisksd"
export SYSTEMD_IGNORE_CHROOT=1
/lib/systemd/systemd-udevd --daemon || fail "udevd did not start"
udevadm trigger --type=subsystems --action=add && udevadm trigger --type=devices --action=add &&
  udevadm settle --timeout=60 || fail "udev did not settle"
mkdir -p /run/dbus
dbus-daemon --system --fork || fail "no system bus"
# The rules folder is read-only here (the host's root); the rules of this run live on a tmpfs.
mount -t tmpfs -o mode=0700 tmpfs /etc/polkit-1/rules.d || fail "no tmpfs for the polkit rules"
chown polkitd /etc/polkit-1/rules.d
# The user: the password and group databases are copies with one line more, bound over the originals.
user=carduser uid=1500 home=/tmp/carduser
mkdir -p /tmp/etc
cp /etc/passwd /etc/group /tmp/etc/
echo "$user:x:$uid:$uid::$home:/bin/bash" >>/tmp/etc/passwd
echo "$user:x:$uid:" >>/tmp/etc/group
mount --bind /tmp/etc/passwd /etc/passwd && mount --bind /tmp/etc/group /etc/group || fail "no user database"
mkdir -m 0700 -p "$home" "$home/runtime" && chown -R "$uid:$uid" "$home"
/usr/lib/polkit-1/polkitd --no-debug >"$VM_WORK/polkitd.log" 2>&1 &
/usr/libexec/udisks2/udisksd >"$VM_WORK/udisksd.log" 2>&1 &
for name in org.freedesktop.PolicyKit1 org.freedesktop.UDisks2; do
  timeout 60 gdbus wait --system "$name" || fail "$name did not come up on the system bus"
done

# as_user COMMAND...: COMMAND as the desktop user, on that user's session bus.
as_user() {
  setpriv --reuid="$uid" --regid="$uid" --clear-groups --reset-env \
    env HOME="$home" XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8 PATH="$PATH" \
    ${session:+DBUS_SESSION_BUS_ADDRESS="$session"} "$@"
}
session=$(as_user dbus-daemon --session --fork --nopidfile --print-address=1) || fail "no session bus for $user"
[ -n "$session" ] || fail "the session bus gave no address"
as_user "$bin/PellorServer" /regserver || fail "/regserver failed for $user"
as_user "$fmt" --list >"$VM_WORK/list.txt" 2>&1 || { cat "$VM_WORK/list.txt"; fail "--list failed for $user"; }
cat "$VM_WORK/list.txt"

links=$home/runtime/miravel/dosdevices
letter() { vm_letter "$links" "$1"; }
# format NAME ARGS...: miravel-format as the user, under strace (the trace kept in the user's home).
format() {
  local name=$1; shift
  as_user strace -f -qq -e trace=ioctl,pwrite64,pwritev,pwritev2 -e signal=none -o "$home/$name.strace" \
    "$fmt" --yes "$@" >"$VM_WORK/$name.txt" 2>&1
  local status=$?
  sed "s/^/  $name: /" "$VM_WORK/$name.txt"
  return $status
}
# The card's bytes as the card holds them, past the page cache.
card_hash() { dd if="$1" bs=1M iflag=direct status=none | sha256sum | cut -d' ' -f1; }
verify() {
  local dev=$1 type=$2 part
  part=$(vm_fat_partition "$dev" "$type") || exit 1
  mount -t vfat -o ro "$part" "$mnt" || fail "$part: the vfat driver does not mount it"
  umount "$mnt"
  # What the desktop sees: udisks2 knows the new file system.
  wait_for 10 bash -c "udisksctl info -b $part | grep -q 'IdType: *vfat'" || fail "udisks2 does not see vfat on $part"
  echo "  $part: $type, fsck.fat clean, mounted, seen by udisks2"
}

usb=$(vm_disk usb) && sd=$(vm_disk sd) || fail "a reader's disk is missing: $(ls /sys/block)"
for dev in "$usb" "$sd"; do
  wait_for 5 letter "$dev" >/dev/null || fail "$dev has no drive letter"
  as_user test -w "$dev" && fail "$user may write $dev directly; the test would not reach udisks2"
done

step "no polkit rule: the format fails with what to do, and the card is as it was"
before=$(card_hash "$usb")
format refused "$(letter "$usb"):" && fail "the format succeeded without a rule"
grep -q "^Format Unsuccessfully!$" "$VM_WORK/refused.txt" || fail "no failure text"
# The failure result is two lines: the failure text, then the reason.
grep -A1 "^Format Unsuccessfully!$" "$VM_WORK/refused.txt" | sed -n 2p | grep -q "allow it with a polkit rule" ||
  fail "the reason line does not say what to do"
[ "$(card_hash "$usb")" = "$before" ] || fail "the card was written although polkit refused"
echo "  the card's bytes are unchanged"

step "the rule allows $user to open, unmount and rescan cards"
cat >/etc/polkit-1/rules.d/50-miravel-test.rules <<RULES
polkit.addRule(function(action, subject) {
    if (subject.user == "$user" &&
        (action.id == "org.freedesktop.udisks2.open-device" ||
         action.id == "org.freedesktop.udisks2.filesystem-unmount-others" ||
         action.id == "org.freedesktop.udisks2.rescan")) {
        return polkit.Result.YES;
    }
});
RULES
# polkitd loads the rule when it sees the folder change: wait until it answers yes for this user.
wait_for 20 as_user sh -c 'pkcheck --action-id org.freedesktop.udisks2.open-device --process $$ 2>/dev/null' ||
  fail "polkitd did not take up the rule"

step "USB reader: a card root mounted, unmounted through udisks2, formatted FAT16"
printf 'label: dos\n,,c\n' | sfdisk -q "$usb" >/dev/null || fail "cannot partition $usb"
wait_for 10 test -b "${usb}1" || fail "no ${usb}1"
mkfs.fat -F 16 "${usb}1" >/dev/null && mount -t vfat "${usb}1" "$mnt" || fail "cannot mount ${usb}1"
udevadm settle --timeout=30
format usb-fat16 "$(letter "$usb"):" || fail "the format through udisks2 failed"
grep -q "^Format Successfully.$" "$VM_WORK/usb-fat16.txt" || fail "no success text"
grep -q " $mnt " /proc/mounts && fail "the card is still mounted"
grep -q "Unmounted ${usb}1 on behalf of uid $uid" "$VM_WORK/udisksd.log" || fail "udisks2 did not unmount ${usb}1"
# The descriptor udisks2 handed out carries the SCSI pass-through writes, without any capability.
writes=$(grep -c 'SG_IO.*dxfer_direction=SG_DXFER_TO_DEV' "$home/usb-fat16.strace")
[ "$writes" -gt 0 ] || fail "no SG_IO write was sent"
grep -q 'pwrite' "$home/usb-fat16.strace" && fail "the card was written with pwrite"
echo "  $writes SG_IO writes, no pwrite"
verify "$usb" FAT16

step "SD slot: formatted FAT32 through udisks2"
format sd-fat32 "$(letter "$sd"):" || fail "the SD card's format through udisks2 failed"
grep -q "^Format Successfully.$" "$VM_WORK/sd-fat32.txt" || fail "no success text"
verify "$sd" FAT32
echo "PASS"
