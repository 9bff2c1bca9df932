#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the user confirmed is what is written, or nothing is: while miravel-format waits at its
# prompt, the image or the card behind the drive letter is swapped (a link re-pointed, a file renamed
# over the confirmed one, another card given the letter by the real service on a private bus), then
# "y" is answered. The swapped-in target must stay unchanged (and mounted, when it was), and the
# reason must say what happened, in English and in Chinese. Mounts live in a private namespace.
# Usage: confirmed_target_e2e.sh MIRAVEL_FORMAT PELLOR_SERVER
set -euo pipefail
fmt="$1"
server="$2"

# shellcheck source=../../../tests/support/require-tools.sh
source "$(dirname "$0")/../../../tests/support/require-tools.sh"
# shellcheck source=../../../tests/support/private-session.sh
source "$(dirname "$0")/../../../tests/support/private-session.sh"
require_tools mkfs.ext2 findmnt sha256sum dbus-run-session unshare
private_session_with_mounts "$@"
# shellcheck source=../../../tests/support/one-card-service.sh
source "$(dirname "$0")/../../../tests/support/one-card-service.sh"

work="$MIRAVEL_SESSION_WORK"
trap 'end_service; umount "$work/mnt" 2>/dev/null || true' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out.txt" ] && cat "$work/out.txt" >&2; exit 1; }
mkdir -p "$work/mnt"
unset LANGUAGE LC_ALL LC_MESSAGES DISPLAY WAYLAND_DISPLAY
sum() { sha256sum "$1" | cut -d' ' -f1; }

# Two cards of 8 MiB: a.img holds something (so the image path is asked about), b.img a file system
# this kernel mounts through a loop device (ext2: vfat may be missing).
make_cards() {
  rm -f "$work/a.img" "$work/b.img" "$work/card.lnk" "$work/card.img"
  head -c 8M /dev/urandom >"$work/a.img"
  truncate -s 8M "$work/b.img"
  mkfs.ext2 -q -F -L OTHER "$work/b.img" >/dev/null
}

# answer_after ACTION LANG ARGS...: runs miravel-format ARGS, waits for its prompt, runs ACTION, then
# answers y. Sets rc to its exit status.
answer_after() {
  local action="$1" lang="$2"; shift 2
  rm -f "$work/in" "$work/out.txt"
  mkfifo "$work/in"
  LANG=$lang "$fmt" "$@" <"$work/in" >"$work/out.txt" 2>&1 &
  local run=$!
  exec 7>"$work/in"
  local _
  for _ in $(seq 300); do grep -q '\[y/N\]' "$work/out.txt" 2>/dev/null && break; sleep 0.1; done
  grep -q '\[y/N\]' "$work/out.txt" || { exec 7>&-; fail "no prompt"; }
  "$action"
  echo y >&7
  exec 7>&-
  set +e
  wait "$run"
  rc=$?
  set -e
}

# The swaps.
repoint_link()  { ln -sfn "$work/b.img" "$work/card.lnk"; }
replace_image() { mv "$work/b.img" "$work/card.img"; }
replace_card()  { mv "$work/b.img" "$work/a.img"; }
other_card()    {
  "$server" --remove E: >/dev/null
  "$server" --insert "E:SD:$work/b.img" >/dev/null
  for _ in $(seq 100); do [ "$(readlink -f "$letters/e:")" = "$work/b.img" ] && return 0; sleep 0.1; done
  fail "the service did not give E: to b.img"
}

# refused CASE WHAT: the run (WHAT: format or check) failed with the reason $want, and neither the
# confirmed card ($a) nor the one swapped in ($b) changed.
refused() {
  [ "$rc" -ne 0 ] || fail "$1: the $2 succeeded"
  grep -qF -- "$want" "$work/out.txt" || fail "$1: no reason '$want'"
  [ "$(sum "$work/b.img")" = "$b" ] || fail "$1: the card swapped in was written"
  [ "$(sum "$work/a.img")" = "$a" ] || fail "$1: the confirmed card was written after all"
  echo "ok: $1"
}

for lang in C.UTF-8 zh_CN.UTF-8; do
  want="was replaced after the warning was shown"
  [ "$lang" = C.UTF-8 ] || want="在显示警告后被替换"

  # An image named through a link: the link is re-pointed at another file.
  make_cards
  ln -s "$work/a.img" "$work/card.lnk"
  a="$(sum "$work/a.img")"; b="$(sum "$work/b.img")"
  answer_after repoint_link "$lang" "$work/card.lnk"
  refused "re-pointed link ($lang)" format

  # An image file replaced by another one renamed over it.
  make_cards
  cp "$work/a.img" "$work/card.img"
  b="$(sum "$work/b.img")"
  answer_after replace_image "$lang" "$work/card.img"
  [ "$rc" -ne 0 ] || fail "replaced image ($lang): the format succeeded"
  grep -qF -- "$want" "$work/out.txt" || fail "replaced image ($lang): no reason '$want'"
  [ "$(sum "$work/card.img")" = "$b" ] || fail "replaced image ($lang): the file renamed over it was written"
  echo "ok: replaced image ($lang)"

  # Drive E: given to another card, which is mounted, while the prompt waits: nothing of it is
  # unmounted or written.
  make_cards
  mount -o loop,ro "$work/b.img" "$work/mnt"
  a="$(sum "$work/a.img")"; b="$(sum "$work/b.img")"
  serve "$work/a.img"
  answer_after other_card "$lang" E:
  [ "$rc" -ne 0 ] || fail "other card at E: ($lang): the format succeeded"
  grep -qF -- "$want" "$work/out.txt" || fail "other card at E: ($lang): no reason '$want'"
  findmnt "$work/mnt" >/dev/null || fail "other card at E: ($lang): its mount was removed"
  grep -q 'Progress' "$work/out.txt" && fail "other card at E: ($lang): a format began"
  umount "$work/mnt"
  [ "$(sum "$work/b.img")" = "$b" ] || fail "other card at E: ($lang): it was written"
  [ "$(sum "$work/a.img")" = "$a" ] || fail "other card at E: ($lang): the card that left was written"
  stop
  echo "ok: other card at E: ($lang)"

  # The image behind E: replaced by another file renamed over it.
  make_cards
  b="$(sum "$work/b.img")"
  serve "$work/a.img"
  answer_after replace_card "$lang" E:
  [ "$rc" -ne 0 ] || fail "replaced card at E: ($lang): the format succeeded"
  grep -qF -- "$want" "$work/out.txt" || fail "replaced card at E: ($lang): no reason '$want'"
  [ "$(sum "$work/a.img")" = "$b" ] || fail "replaced card at E: ($lang): the file renamed over it was written"
  stop
  echo "ok: replaced card at E: ($lang)"
done

# The capacity check erases the card as a format does, and is held to the confirmed card the same
# way: through a re-pointed link, and with another card given E:.
want="was replaced after the warning was shown"
make_cards
ln -s "$work/a.img" "$work/card.lnk"
a="$(sum "$work/a.img")"; b="$(sum "$work/b.img")"
answer_after repoint_link C.UTF-8 --check "$work/card.lnk"
refused "check, re-pointed link" check
make_cards
a="$(sum "$work/a.img")"; b="$(sum "$work/b.img")"
serve "$work/a.img"
answer_after other_card C.UTF-8 --check E:
stop
refused "check, other card at E:" check
make_cards
serve "$work/a.img"
answer_after true C.UTF-8 --check E:
[ "$rc" -eq 0 ] || fail "check, unchanged card: the check failed"
grep -q '^Good' "$work/out.txt" || fail "check, unchanged card: no verdict"
stop
echo "ok: check, unchanged card"

# Nothing swapped: the confirmed card is formatted as before.
make_cards
serve "$work/a.img"
answer_after true C.UTF-8 E:
[ "$rc" -eq 0 ] || fail "unchanged card: the format failed"
stop
echo "ok: unchanged card is formatted"
