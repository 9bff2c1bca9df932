#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End to end: PellorServer serves a virtual card on a private session bus; miravel-format lists it
# and makes it a start disk through the service (drive letter, device path, volume, job). The card is
# then checked by tools nobody here wrote: fsck.fat, mtools and, given the test kernel, QEMU.
# Usage: format_card_e2e.sh MIRAVEL_FORMAT PELLOR_SERVER [TEST_KERNEL_SYS]
set -euo pipefail
fmt="$1"
server="$2"
kernel="${3:-}"
source "$(dirname "$0")/../../../tests/support/require-tools.sh"
require_tools dbus-run-session mdir fsck.fat sfdisk
# Given the test kernel, the card is also booted.
[ -z "$kernel" ] || require_tools qemu-system-x86_64 timeout

work="$(mktemp -d /tmp/miravel-e2e-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -m 700 "$work/run"
mkdir -p "$work/FreeDOS" "$work/data"
if [ -n "$kernel" ] && [ -f "$kernel" ]; then
  cp "$kernel" "$work/FreeDOS/KERNEL.SYS"
else
  head -c 45000 /dev/urandom >"$work/FreeDOS/KERNEL.SYS"
fi
head -c 9000 /dev/urandom >"$work/FreeDOS/SYS.COM"
head -c 66000 /dev/urandom >"$work/FreeDOS/COMMAND.COM"
truncate -s 64M "$work/card.img"
truncate -s 32M "$work/f.img"

# Everything that talks to the service runs inside the private bus; the rest is checked after.
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES DISPLAY WAYLAND_DISPLAY
dbus-run-session -- bash -s "$fmt" "$server" "$work" "$(dirname "$0")/../../../tests/support" >"$work/session.log" 2>&1 <<'SESSION' || { cat "$work/session.log" >&2; fail "the session failed"; }
set -euo pipefail
fmt="$1"; server="$2"; work="$3"
. "$4/service-ready.sh"
# With no card at all, --list says so instead of printing nothing.
"$server" --no-readers &
empty=$!
wait_for_service "$server" $empty
"$fmt" --list >"$work/empty.txt"
kill $empty; wait $empty 2>/dev/null || true
grep -qxF 'No card is inserted.' "$work/empty.txt" || { echo "--list without cards:"; cat "$work/empty.txt"; exit 1; }

"$server" --card "E:SD:$work/card.img" --card "F:SD:$work/f.img" --no-readers &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -L "$XDG_RUNTIME_DIR/miravel/dosdevices/e:" ] && break
  sleep 0.1
done
[ -L "$XDG_RUNTIME_DIR/miravel/dosdevices/e:" ] || { echo "no drive letter published"; exit 1; }

"$fmt" --list >"$work/list.txt"
echo "--list:"; cat "$work/list.txt"
# 131072 sectors: the device list shows the next power of two above 64 MiB.
grep -qxF '[E:\] [128MB SDSC] SD ' "$work/list.txt" || { echo "E: not listed as expected"; exit 1; }
# --verbose adds the card's device below it (an image: no reader model, no card registers).
"$fmt" --list --verbose >"$work/verbose.txt"
[ "$(sed -n 2p "$work/verbose.txt")" = "  $work/card.img" ] || { echo "--list --verbose:"; cat "$work/verbose.txt"; exit 1; }

# Declining the warning writes nothing; a drive without a card is refused.
before="$(md5sum <"$work/card.img")"
if echo n | "$fmt" --start-disk "$work/FreeDOS" E: >"$work/declined.txt" 2>&1; then echo "declined run succeeded"; exit 1; fi
grep -q 'Nothing was written.' "$work/declined.txt" || { cat "$work/declined.txt"; exit 1; }
[ "$(md5sum <"$work/card.img")" = "$before" ] || { echo "the declined run changed the card"; exit 1; }
if "$fmt" --yes G: >"$work/nocard.txt" 2>&1; then echo "G: without a card succeeded"; exit 1; fi
grep -q 'No Card Select!' "$work/nocard.txt" || { cat "$work/nocard.txt"; exit 1; }

# A card held by another format (here another program's lock on the image) is not written: the
# result is the failure text, and the line below it says the card is in use.
if flock "$work/card.img" "$fmt" --yes E: >"$work/held.txt" 2>&1; then echo "a held card was formatted"; exit 1; fi
grep -qx 'Format Unsuccessfully!' "$work/held.txt" || { cat "$work/held.txt"; exit 1; }
grep -q '^The card is in use' "$work/held.txt" || { cat "$work/held.txt"; exit 1; }
[ "$(md5sum <"$work/card.img")" = "$before" ] || { echo "the held card was changed"; exit 1; }

# A card nobody may write is a locked card: --list says so, and a format stops before its warning
# with how to unlock it, writing nothing.
chmod a-w "$work/card.img"
for _ in $(seq 50); do
  "$fmt" --list >"$work/locked-list.txt"
  grep -qxF '[E:\] [128MB SDSC] SD (write-protected)' "$work/locked-list.txt" && break
  sleep 0.1
done
grep -qxF '[E:\] [128MB SDSC] SD (write-protected)' "$work/locked-list.txt" || { echo "--list of a locked card:"; cat "$work/locked-list.txt"; exit 1; }
if "$fmt" --yes E: >"$work/locked.txt" 2>&1; then echo "a locked card was formatted"; exit 1; fi
grep -q 'write-protected (its lock switch is set).*unlocked position' "$work/locked.txt" || { cat "$work/locked.txt"; exit 1; }
if grep -q 'Warning' "$work/locked.txt"; then echo "the warning came before the lock"; cat "$work/locked.txt"; exit 1; fi
[ "$(md5sum <"$work/card.img")" = "$before" ] || { echo "the locked card was changed"; exit 1; }
# The capacity check, which would write the whole card, stops at the same place.
if "$fmt" --check --yes E: >"$work/locked-check.txt" 2>&1; then echo "a locked card was checked"; exit 1; fi
grep -q 'write-protected (its lock switch is set).*unlocked position' "$work/locked-check.txt" || { cat "$work/locked-check.txt"; exit 1; }
if grep -q 'Warning' "$work/locked-check.txt"; then echo "the check's warning came before the lock"; cat "$work/locked-check.txt"; exit 1; fi
[ "$(md5sum <"$work/card.img")" = "$before" ] || { echo "the locked card was changed by the check"; exit 1; }
chmod u+w "$work/card.img"
for _ in $(seq 50); do
  "$fmt" --list >"$work/list.txt"
  grep -qxF '[E:\] [128MB SDSC] SD ' "$work/list.txt" && break
  sleep 0.1
done

# Several cards in one go: one confirmation, one line per card at the end; a locked card fails alone
# (and is left as it was) while the other is formatted, and the exit status says one failed.
chmod a-w "$work/f.img"
fbefore="$(md5sum <"$work/f.img")"
for _ in $(seq 50); do
  "$fmt" --list | grep -qxF '[F:\] [64MB SDSC] SD (write-protected)' && break
  sleep 0.1
done
if "$fmt" --yes E: F: >"$work/several.txt" 2>&1; then echo "a run with a locked card succeeded"; cat "$work/several.txt"; exit 1; fi
echo "several:"; cat "$work/several.txt"
[ "$(grep -c '^Warning' "$work/several.txt")" = 1 ] || { echo "not one warning"; exit 1; }
grep -qx 'E: Format Successfully.' "$work/several.txt" || { echo "no success line for E:"; exit 1; }
grep -q '^F: Format Unsuccessfully! The card is write-protected' "$work/several.txt" || { echo "no failure line for F:"; exit 1; }
[ "$(md5sum <"$work/f.img")" = "$fbefore" ] || { echo "the locked card was changed"; exit 1; }

# The capacity check of several cards checks each: E: is good, the locked F: is refused with its
# reason, and the exit status says one failed.
if "$fmt" --check --no-format --yes E: F: >"$work/checks.txt" 2>&1; then echo "a check of a locked card succeeded"; cat "$work/checks.txt"; exit 1; fi
grep -qx 'Good, 67108864 bytes.' "$work/checks.txt" || { echo "E: was not checked"; cat "$work/checks.txt"; exit 1; }
grep -q 'write-protected (its lock switch is set).* (F:)' "$work/checks.txt" || { echo "F: was not refused"; cat "$work/checks.txt"; exit 1; }
[ "$(md5sum <"$work/f.img")" = "$fbefore" ] || { echo "the locked card was changed by the check"; exit 1; }

"$fmt" --yes --label E2E --start-disk "$work/FreeDOS" E: >"$work/format.txt" 2>&1 || { cat "$work/format.txt"; exit 1; }
echo "format:"; cat "$work/format.txt"
grep -q 'Format as Start Disk Successfully.' "$work/format.txt"
SESSION
cat "$work/session.log"

start=$(od -An -tu4 -j454 -N4 "$work/card.img" | tr -d ' ')
size=$(od -An -tu4 -j458 -N4 "$work/card.img" | tr -d ' ')
[ "$start" -gt 0 ] && [ "$size" -gt 0 ] || fail "no partition in the MBR"
dd if="$work/card.img" of="$work/part.img" bs=512 skip="$start" count="$size" conv=sparse status=none
fsck.fat -n "$work/part.img" || fail "fsck.fat found errors"

listing="$(MTOOLS_SKIP_CHECK=1 mdir -a -i "$work/card.img@@$((start * 512))" ::)"
echo "$listing"
for name in 'KERNEL   SYS' 'SYS      COM' 'COMMAND  COM' 'Volume in drive : is E2E'; do
  grep -qF "$name" <<<"$listing" || fail "mdir does not show '$name'"
done

if [ -n "$kernel" ]; then
  [ -f "$kernel" ] || fail "no test kernel $kernel"
  # The test kernel reports on port E9h and ends QEMU through isa-debug-exit (exit status 3).
  status=0
  timeout 60 qemu-system-x86_64 -machine pc -accel tcg -m 64 -nodefaults -vga std -display none \
    -drive "file=$work/card.img,format=raw,if=ide,index=0,media=disk" -boot c \
    -debugcon "file:$work/e9.txt" -device isa-debug-exit,iobase=0xf4,iosize=0x04 || status=$?
  report="$(cat "$work/e9.txt" 2>/dev/null || true)"
  echo "boot report: $report"
  [ "$status" -eq 3 ] || fail "QEMU ended with $status, not through the test kernel"
  grep -qE '^KERNEL .* bad=0000( |$)' <<<"$report" || fail "the test kernel did not load intact"
fi
echo "PASS"
