#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Where the warning's reading of a card goes: for cards its own sectors do not name (a blank card, a
# whole-card ext4, a GPT card), the description still names what is there, and the reading stays out
# of the card's last MiB, where a fake card's missing capacity fails or hangs each read. A NILFS2
# card, whose backup superblock is at the end, is still named, and a chain of thousands of logical
# partitions is listed in a screenful. strace, which nobody here wrote, records every read of the card.
# Usage: summary_reads_e2e.sh MIRAVEL_FORMAT
set -euo pipefail
fmt="$1"
# shellcheck source=../../../tests/support/require-tools.sh
source "$(dirname "$0")/../../../tests/support/require-tools.sh"
require_tools strace mkfs.ext4 mkfs.nilfs2 sfdisk python3

work="$(mktemp -d /tmp/miravel-summary-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out.txt" ] && cat "$work/out.txt" >&2; exit 1; }
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
# Traced runs: LeakSanitizer cannot stop a traced program to look.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# near_end_reads TRACE CARD SIZE: reads of CARD at or past its last MiB, from lseek + read pairs and
# pread64 (strace -y names the file behind each descriptor).
near_end_reads() {
  awk -v card="<$2>" -v from=$(($3 - (1 << 20))) '
    index($0, card) == 0 { next }
    $2 ~ /^lseek\(/ { split($0, a, ", "); at[$1] = a[2] + 0; next }
    $2 ~ /^read\(/ { if (at[$1] >= from) n++; next }
    $2 ~ /^pread64\(/ { if (match($0, /, [0-9]+\) += /)) { s = substr($0, RSTART + 2); if (s + 0 >= from) n++ } }
    END { print n + 0 }' "$1"
}

# check_case NAME EXPECTED MOST: the warning for $work/NAME.img names EXPECTED; nothing is written;
# at most MOST reads near the end.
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
  near="$(near_end_reads "$work/trace" "$card" "$(stat -c %s "$card")")"
  [ "$near" -le "$3" ] || fail "$1: $near reads in the card's last MiB"
  echo "$1: named, $near read(s) near the end"
}

truncate -s 64M "$work/blank.img"
check_case blank "No partitions or file systems were found" 0

truncate -s 64M "$work/ext4.img"
mkfs.ext4 -q -F -L CARDFS "$work/ext4.img"
check_case ext4 'Whole card: ext4, label "CARDFS"' 0

truncate -s 64M "$work/gpt.img"
printf 'label: gpt\nstart=2048, size=65536, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n' | sfdisk -q "$work/gpt.img"
check_case gpt "(GPT partition table):" 0

truncate -s 256M "$work/nilfs2.img"
mkfs.nilfs2 -q -f -L NILCARD "$work/nilfs2.img" >/dev/null
check_case nilfs2 'Whole card: nilfs2, label "NILCARD"' 4

# An extended-partition chain of 5000 entries (sfdisk, which stops at 60, sees the first of them):
# the warning lists sixteen partitions and counts the rest, in both languages, in a screenful.
truncate -s 64M "$work/chain.img"
python3 - "$work/chain.img" 5000 <<'CHAIN'
import struct, sys
path, count = sys.argv[1], int(sys.argv[2])
def entry(kind, start, size):
    return struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", kind, b"\xfe\xff\xff", start, size)
with open(path, "r+b") as f:
    # The extended partition from sector 2048; each EBR two sectors after the one before, its
    # logical partition the sector behind it.
    mbr = bytearray(512)
    mbr[446:462] = entry(0x05, 2048, 2 * count + 2048)
    mbr[510:512] = b"\x55\xaa"
    f.write(mbr)
    for i in range(count):
        ebr = bytearray(512)
        ebr[446:462] = entry(0x83, 1, 1)
        if i + 1 < count:
            ebr[462:478] = entry(0x05, 2 * (i + 1), 2)
        ebr[510:512] = b"\x55\xaa"
        f.seek((2048 + 2 * i) * 512)
        f.write(ebr)
CHAIN
sfdisk --dump "$work/chain.img" 2>/dev/null | grep -q "chain.img20 :" || fail "sfdisk does not read the chain"
check_case chain "  … and 4985 more partitions" 0
[ "$(wc -l <"$work/out.txt")" -le 30 ] || fail "chain: the warning runs to $(wc -l <"$work/out.txt") lines"
LANG=zh_CN.UTF-8 "$fmt" "$work/chain.img" </dev/null >"$work/out.txt" 2>&1 || true
grep -qF "  …… 另有 4985 个分区" "$work/out.txt" || fail "chain: no count of the rest in Chinese"
[ "$(wc -l <"$work/out.txt")" -le 30 ] || fail "chain: the Chinese warning runs to $(wc -l <"$work/out.txt") lines"
echo "PASS"
