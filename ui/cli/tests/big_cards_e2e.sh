#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cards of 2 TiB and more (sparse images) formatted whole in the SD layout: as image paths and, for
# 4 TiB, behind drive E: of the card-reader service, whose record stops at 32 bits. Each must come out
# as a GUID table that sgdisk finds sound, with one basic-data partition on the 64 MiB unit, holding
# an exFAT volume of 512 KiB clusters that fsck.exfat (its exit status) and blkid accept, its label
# as given. The classic layout still refuses such a card and leaves it unchanged.
# Usage: big_cards_e2e.sh MIRAVEL_FORMAT PELLOR_SERVER
set -euo pipefail
fmt="$1"
server="$2"
. "$(dirname "$0")/../../../tests/support/require-tools.sh"
. "$(dirname "$0")/../../../tests/support/private-session.sh"
require_tools dbus-run-session sgdisk sfdisk fsck.exfat dump.exfat blkid
private_session "$@"
# shellcheck source=../../../tests/support/one-card-service.sh
source "$(dirname "$0")/../../../tests/support/one-card-service.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }
work="$MIRAVEL_SESSION_WORK"
trap end_service EXIT
unset LANGUAGE LC_ALL LC_MESSAGES

check_card() {  # IMAGE SECTORS LABEL
  local image="$1" sectors="$2" label="$3" out start size
  out="$(sgdisk -v "$image")" || fail "sgdisk -v: $out"
  grep -q "No problems found" <<<"$out" || fail "sgdisk -v: $out"
  out="$(sfdisk --dump "$image")"
  grep -qx "label: gpt" <<<"$out" || fail "no GPT: $out"
  [ "$(grep -c '^/' <<<"$out")" = 1 ] || fail "not one partition: $out"
  start="$(sed -n 's/^.*start= *\([0-9]*\),.*$/\1/p' <<<"$out")"
  size="$(sed -n 's/^.*size= *\([0-9]*\),.*$/\1/p' <<<"$out")"
  grep -q "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" <<<"$out" || fail "not basic data: $out"
  [ "$start" = 131072 ] || fail "partition at $start"
  # The partition ends before the backup table (the last 33 sectors) and its first usable sector.
  [ $((start + size)) -le $((sectors - 33)) ] || fail "partition of $size sectors reaches the backup table"
  [ $((start + size)) -gt $((sectors - 33 - 2048)) ] || fail "partition of $size sectors leaves the card's end unused"
  [ "$(blkid -p -o value -s PTTYPE "$image")" = gpt ] || fail "blkid sees no GPT"
  # The volume's metadata cut out (holes stay holes) for the tools that read a volume from offset 0.
  rm -f "$work/part.img"
  truncate -s $((size * 512)) "$work/part.img"
  dd if="$image" of="$work/part.img" bs=512 skip="$start" count=140000 conv=notrunc,sparse status=none
  set +e
  out="$(fsck.exfat -n "$work/part.img" 2>&1)"
  status=$?
  set -e
  [ "$status" = 0 ] || fail "fsck.exfat -n exit $status: $out"
  out="$(dump.exfat "$work/part.img" 2>&1)" || fail "dump.exfat: $out"
  grep -Eq "Sector per Cluster bits:[[:space:]]*10$" <<<"$out" || fail "not 512 KiB clusters: $out"
  grep -Eq "Volume Length\(sectors\):[[:space:]]*$size$" <<<"$out" || fail "volume length: $out"
  [ "$(blkid -p -o value -s TYPE "$work/part.img")" = exfat ] || fail "blkid: not exFAT"
  [ "$(blkid -p -o value -s LABEL "$work/part.img")" = "$label" ] || fail "label not $label"
  rm -f "$work/part.img"
}

for size in 2T 3T; do
  image="$work/card-$size.img"
  truncate -s "$size" "$image"
  LANG=C.UTF-8 "$fmt" --yes --layout sd --label "SD$size" "$image" >"$work/out.txt" 2>&1 ||
    { cat "$work/out.txt"; fail "format of $size"; }
  grep -q "for SDUC cards" "$work/out.txt" || { cat "$work/out.txt"; fail "$size not named SDUC"; }
  check_card "$image" $(($(stat -c %s "$image") / 512)) "SD$size"
  rm -f "$image"
  echo "ok: $size image"
done

# 4 TiB behind E:, in Chinese: the service's record says 2^32 - 1 sectors, the card itself more.
image="$work/card-4T.img"
truncate -s 4T "$image"
serve "$image"
LANG=zh_CN.UTF-8 "$fmt" --yes --layout sd --label 照片2027 E: >"$work/out.txt" 2>&1 ||
  { cat "$work/out.txt"; fail "format of E:"; }
stop
check_card "$image" $((4 << 31)) 照片2027
echo "ok: 4 TiB card behind E:"

# The classic layout refuses it before anything is written, and names the SD layout.
before="$(stat -c %b "$image") $(head -c 1M "$image" | md5sum) $(tail -c 1M "$image" | md5sum)"
serve "$image"
set +e
LANG=C.UTF-8 "$fmt" --yes E: >"$work/out.txt" 2>&1
status=$?
set -e
stop
[ "$status" != 0 ] || fail "classic layout formatted a 4 TiB card"
grep -q "The card holds 4.0 TiB; the classic layout formats cards below 1 TiB" "$work/out.txt" ||
  { cat "$work/out.txt"; fail "classic refusal"; }
[ "$before" = "$(stat -c %b "$image") $(head -c 1M "$image" | md5sum) $(tail -c 1M "$image" | md5sum)" ] ||
  fail "the refused card changed"
echo "ok: classic layout refuses 4 TiB"
