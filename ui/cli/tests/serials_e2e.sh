#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Volume serials, read back by blkid (the serial is also the card's name under /dev/disk/by-uuid):
# twenty cards formatted by one command of miravel-format through the card-reader service, and two
# image runs in the same second, never share one.
# Usage: serials_e2e.sh MIRAVEL_FORMAT PELLOR_SERVER
set -euo pipefail
fmt="$1"
server="$2"
source "$(dirname "$0")/../../../tests/support/require-tools.sh"
require_tools dbus-run-session dbus-send blkid sfdisk

work="$(mktemp -d /tmp/miravel-serials-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES DISPLAY WAYLAND_DISPLAY SOURCE_DATE_EPOCH

# The serial of the partition on an image, as blkid reads it.
serial() {
  local start
  start=$(sfdisk --dump "$1" | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -1)
  [ -n "$start" ] || fail "no partition on $1"
  blkid -p -O $((start * 512)) -s UUID -o value "$1"
}
# Fails when a line of the file repeats.
all_differ() {
  local repeated
  repeated=$(sort "$1" | uniq -d)
  [ -z "$repeated" ] || { cat "$1" >&2; fail "$2 share the serial $repeated"; }
}

letters=(E F G H I J K L M N O P Q R S T U V W X)
cards=()
for l in "${letters[@]}"; do
  truncate -s 16M "$work/$l.img"
  cards+=(--card "$l:SD:$work/$l.img")
done
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data"
dbus-run-session -- bash -s "$fmt" "$server" "$(dirname "$0")/../../../tests/support" "${letters[*]}" "${cards[@]}" \
  >"$work/session.log" 2>&1 <<'SESSION' || { cat "$work/session.log" >&2; fail "the session failed"; }
set -euo pipefail
fmt="$1"; server="$2"; support="$3"; read -r -a letters <<<"$4"; shift 4
. "$support/service-ready.sh"
"$server" "$@" --no-readers &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
wait_for_service "$server" $pid
drives=()
for l in "${letters[@]}"; do drives+=("$l:"); done
"$fmt" --yes "${drives[@]}"
SESSION
for l in "${letters[@]}"; do
  grep -qx "$l: Format Successfully." "$work/session.log" || { cat "$work/session.log" >&2; fail "$l: was not formatted"; }
  serial "$work/$l.img" >>"$work/one-run.txt"
done
[ "$(grep -c . "$work/one-run.txt")" -eq 20 ] || fail "blkid did not read 20 serials"
all_differ "$work/one-run.txt" "cards of one run"
echo "ok: 20 cards of one run, 20 serials"

# Two runs side by side, started and ended within one second of the clock (tried again should a
# second boundary fall between them).
for attempt in $(seq 10); do
  rm -f "$work/a.img" "$work/b.img"
  before=$(date +%s)
  "$fmt" --size 16M "$work/a.img" >/dev/null & first=$!
  "$fmt" --size 16M "$work/b.img" >/dev/null & second=$!
  wait "$first" || fail "the first of two runs failed"
  wait "$second" || fail "the second of two runs failed"
  [ "$(date +%s)" = "$before" ] && break
  [ "$attempt" -lt 10 ] || fail "no two runs fell within one second"
done
{ serial "$work/a.img"; serial "$work/b.img"; } >"$work/two-runs.txt"
all_differ "$work/two-runs.txt" "two runs in the same second"
echo "ok: two runs in one second, two serials"
