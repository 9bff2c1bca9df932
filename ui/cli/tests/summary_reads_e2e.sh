#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Where the warning's reading of a card goes: for cards its own sectors do not name (a blank card, a
# whole-card ext4, a GPT card), the description still names what is there, and the reading stays away
# from the card's last MiB but for one block, where a fake card's missing capacity fails or hangs
# each read. strace, which nobody here wrote, records every read of the card.
# Usage: summary_reads_e2e.sh MIRAVEL_FORMAT
set -euo pipefail
fmt="$1"
# shellcheck source=../../../tests/support/require-tools.sh
source "$(dirname "$0")/../../../tests/support/require-tools.sh"
require_tools strace mkfs.ext4 sfdisk

work="$(mktemp -d /tmp/miravel-summary-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out.txt" ] && cat "$work/out.txt" >&2; exit 1; }
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
# Traced runs: LeakSanitizer cannot stop a traced program to look.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
size=$((64 << 20))

# near_end_reads TRACE CARD: reads of CARD at or past its last MiB, from lseek + read pairs and
# pread64 (strace -y names the file behind each descriptor).
near_end_reads() {
  awk -v card="<$2>" -v from=$((size - (1 << 20))) '
    index($0, card) == 0 { next }
    $2 ~ /^lseek\(/ { split($0, a, ", "); at[$1] = a[2] + 0; next }
    $2 ~ /^read\(/ { if (at[$1] >= from) n++; next }
    $2 ~ /^pread64\(/ { if (match($0, /, [0-9]+\) += /)) { s = substr($0, RSTART + 2); if (s + 0 >= from) n++ } }
    END { print n + 0 }' "$1"
}

# case NAME EXPECTED: the warning for $work/NAME.img names EXPECTED; nothing is written; one read
# at most near the end.
check_case() {
  local card="$work/$1.img"
  local before
  before="$(sha256sum <"$card")"
  set +e
  strace -f -qq -y -o "$work/trace" -e trace=lseek,read,pread64 "$fmt" "$card" </dev/null >"$work/out.txt" 2>&1
  local status=$?
  set -e
  [ "$status" -ne 0 ] || fail "$1: the run without a yes succeeded"
  grep -q "Nothing was written." "$work/out.txt" || fail "$1: no refusal at the prompt"
  grep -qF -- "$2" "$work/out.txt" || fail "$1: the warning does not name \"$2\""
  [ "$(sha256sum <"$card")" = "$before" ] || fail "$1: the card changed"
  local near
  near="$(near_end_reads "$work/trace" "$card")"
  [ "$near" -le 1 ] || fail "$1: $near reads in the card's last MiB"
  echo "$1: named, $near read(s) near the end"
}

truncate -s "$size" "$work/blank.img"
check_case blank "No partitions or file systems were found"

truncate -s "$size" "$work/ext4.img"
mkfs.ext4 -q -F -L CARDFS "$work/ext4.img"
check_case ext4 'Whole card: ext4, label "CARDFS"'

truncate -s "$size" "$work/gpt.img"
printf 'label: gpt\nstart=2048, size=65536, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n' | sfdisk -q "$work/gpt.img"
check_case gpt "(GPT partition table):"
echo "PASS"
