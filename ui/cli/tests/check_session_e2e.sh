#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The capacity check of a real miravel-format run on image files, with faults and signals delivered
# by strace at exact system calls: a failed flush or write is never a good card, SIGINT halfway ends
# with status 130 and no signature left, what cannot be written is refused before the warning with
# the image unchanged, several images are checked or formatted each, and one image reached twice is
# formatted once.
# Usage: check_session_e2e.sh MIRAVEL_FORMAT
set -euo pipefail
fmt="$1"
# shellcheck source=../../../tests/support/require-tools.sh
source "$(dirname "$0")/../../../tests/support/require-tools.sh"
require_tools strace fsck.fat sfdisk sha256sum setpriv

work="$(mktemp -d /tmp/miravel-checks-XXXXXX)"
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out.txt" ] && cat "$work/out.txt" >&2; exit 1; }
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
image() { rm -f "$1"; truncate -s 64M "$1"; }
run() { set +e; "$@" >"$work/out.txt" 2>&1; rc=$?; set -e; }

# A flush or a write the image's file system fails: the check fails (or finds a failing card),
# never "Good".
for fault in "fsync:error=EIO" "pwrite64:error=ENOSPC:when=20+"; do
  image "$work/a.img"
  run strace -f -qq -o /dev/null -e trace="${fault%%:*}" -e inject="$fault" "$fmt" --check --no-format --yes "$work/a.img"
  grep -q "Good," "$work/out.txt" && fail "$fault: called good"
  [ "$rc" -ne 0 ] || fail "$fault: exit status 0"
  echo "ok: $fault is no good card (status $rc)"
done

# SIGINT at the check's 20th write: it stops there, zeroes what it wrote, says what the card holds
# now and ends as SIGINT ends a program.
image "$work/a.img"
run strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=INT:when=20 "$fmt" --check --yes "$work/a.img"
[ "$rc" -eq 130 ] || fail "SIGINT: exit status $rc"
grep -qF "The capacity check was stopped by SIGINT before it finished. What it had written was zeroed again" \
  "$work/out.txt" || fail "SIGINT: what the card holds is not said"
grep -q "Good," "$work/out.txt" && fail "SIGINT: a verdict"
grep -qa CAPPROBE "$work/a.img" && fail "SIGINT: the probe's signatures were left"
# SIGINT at the check's last write: the verdict stands, no format is begun, and the card is said to be empty.
image "$work/a.img"
writes="$(strace -f -qq -c -e trace=pwrite64 "$fmt" --check --no-format --yes "$work/a.img" 2>&1 >/dev/null |
  awk '$NF == "pwrite64" {print $4}')"
[ "${writes:-0}" -gt 20 ] || fail "the check made ${writes:-no} writes"
image "$work/a.img"
run strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=INT:when="$writes" "$fmt" --check --yes "$work/a.img"
[ "$rc" -eq 130 ] || fail "SIGINT at the last write: exit status $rc"
grep -q "The card is now empty" "$work/out.txt" || fail "SIGINT at the last write: the card's state is not said"
grep -q "Format Successfully" "$work/out.txt" && fail "SIGINT at the last write: a format was begun"
echo "ok: SIGINT halfway through the check and at its end"

# Refused before the warning, with the image as it was: one nobody may write, a file of the kernel's.
image "$work/ro.img"
echo data >"$work/ro.img.data" && dd if="$work/ro.img.data" of="$work/ro.img" conv=notrunc status=none
before="$(sha256sum <"$work/ro.img")"
if [ "$(id -u)" -eq 0 ]; then
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  chmod a-w "$work/ro.img"
  as_nobody=()
fi
for args in "--check --yes" "--yes"; do
  # shellcheck disable=SC2086
  run "${as_nobody[@]}" "$fmt" $args "$work/ro.img"
  [ "$rc" -eq 1 ] || fail "$args on an image nobody may write: exit status $rc"
  grep -q "no permission to write" "$work/out.txt" || fail "$args: not told there is no permission"
  grep -q "Warning" "$work/out.txt" && fail "$args: the warning came before the refusal"
  [ "$(sha256sum <"$work/ro.img")" = "$before" ] || fail "$args: the image changed"
done
sysfile=/sys/kernel/mm/transparent_hugepage/enabled
[ -f "$sysfile" ] || sysfile="$(find /sys/kernel -maxdepth 2 -type f -perm -u+w | head -1)"
run "$fmt" --check --yes "$sysfile"
[ "$rc" -eq 1 ] || fail "--check $sysfile: exit status $rc"
grep -q "is not a memory card" "$work/out.txt" || fail "--check $sysfile: not refused as no card"
grep -q "Warning" "$work/out.txt" && fail "--check $sysfile: the warning came before the refusal"
# An image on a read-only mount is refused before the warning; one on a full file system (a 1 MiB
# tmpfs under a 2 GiB image) is never called good. Root mounts them in a mount namespace of its own.
if [ "$(id -u)" -eq 0 ]; then
  require_tools unshare mount
  mkdir -p "$work/mnt"
  run unshare -m sh -c "mount -t tmpfs -o size=1M tmpfs '$work/mnt' && truncate -s 64M '$work/mnt/c.img' &&
    mount -o remount,ro '$work/mnt' && exec '$fmt' --check --yes '$work/mnt/c.img'"
  [ "$rc" -eq 1 ] || fail "read-only mount: exit status $rc"
  grep -q "is on a read-only file system" "$work/out.txt" || fail "read-only mount: not said"
  grep -q "Warning" "$work/out.txt" && fail "read-only mount: the warning came before the refusal"
  run unshare -m sh -c "mount -t tmpfs -o size=1M tmpfs '$work/mnt' && truncate -s 2G '$work/mnt/c.img' &&
    exec '$fmt' --check --no-format --yes '$work/mnt/c.img'"
  grep -q "Good," "$work/out.txt" && fail "full file system: called good"
  [ "$rc" -ne 0 ] || fail "full file system: exit status 0"
fi

# A loop device is a disk of the machine's own, not a card in a reader (root only makes one).
if [ "$(id -u)" -eq 0 ]; then
  require_tools losetup
  image "$work/loop.img"
  loop="$(losetup -f --show "$work/loop.img")" || fail "no loop device for $work/loop.img"
  run "$fmt" --check --yes "$loop"
  losetup -d "$loop"
  [ "$rc" -eq 1 ] || fail "--check $loop: exit status $rc"
  grep -q "is not a memory card" "$work/out.txt" || fail "--check $loop: not refused as no card"
  grep -q "Warning" "$work/out.txt" && fail "--check $loop: the warning came before the refusal"
  grep -qa CAPPROBE "$work/loop.img" && fail "--check $loop: the loop device was written"
fi
echo "ok: refused before the warning"

# Several images: each checked; each formatted, and one reached through a link is formatted once.
image "$work/a.img"; image "$work/b.img"
run "$fmt" --check --no-format --yes "$work/a.img" "$work/b.img"
[ "$rc" -eq 0 ] || fail "--check of two images: exit status $rc"
[ "$(grep -c "Good, 67108864 bytes." "$work/out.txt")" -eq 2 ] || fail "--check of two images: not two verdicts"
image "$work/c.img"
ln -sf "$work/a.img" "$work/link.img"
run "$fmt" --yes --label MANY "$work/a.img" "$work/b.img" "$work/link.img" "$work/c.img"
[ "$rc" -eq 0 ] || fail "three images: exit status $rc"
grep -qF "$work/link.img is the same card as $work/a.img" "$work/out.txt" || fail "the link is not seen as a.img"
[ "$(grep -c "Format Successfully." "$work/out.txt")" -eq 6 ] || fail "not three results and three summary lines"
for name in a b c; do
  start="$(sfdisk --dump "$work/$name.img" | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -1)"
  [ -n "$start" ] || fail "$name.img: no partition"
  dd if="$work/$name.img" of="$work/part.img" bs=512 skip="$start" status=none
  fsck.fat -n "$work/part.img" >/dev/null 2>&1 || fail "$name.img: fsck.fat finds faults"
done
echo "ok: several images"
