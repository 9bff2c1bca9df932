#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ctrl-C (SIGINT), SIGTERM and SIGHUP during a real miravel-format of a FAT32 image: strace delivers
# the signal at a chosen system call of the run (the lock taken as the card is opened, the first, a
# middle and the last write, the last read of the read-back), so each point is hit exactly, without
# timing. The image must then be either the complete format, byte for byte what an uninterrupted run
# makes and clean to fsck.fat and mtools, or nothing a FAT tool recognises; the output says which
# happened in the UI language, and the program ends as the signal ends it.
# Usage: interrupt_e2e.sh MIRAVEL_FORMAT
set -euo pipefail
fmt="$1"
# shellcheck source=../../../tests/support/require-tools.sh
source "$(dirname "$0")/../../../tests/support/require-tools.sh"
require_tools strace blkid fsck.fat mdir sfdisk

work="$(mktemp -d /tmp/miravel-interrupt-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out.txt" ] && cat "$work/out.txt" >&2; exit 1; }
unset LANGUAGE LC_ALL LC_MESSAGES
# Every run here is under strace, where LeakSanitizer cannot work (it stops the program to look); the
# sanitizer build's leak checks run in the tests that are not traced.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The same clock and identifiers in every run, so that a finished format equals the reference.
export SOURCE_DATE_EPOCH=1700000000
size=600M  # above 512 MiB: FAT32, whose two FATs a killed format could leave different

LANG=C.UTF-8 "$fmt" --size "$size" --label INTR "$work/ref.img" >/dev/null || fail "the reference format failed"
start="$(sfdisk --dump "$work/ref.img" | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -1)"
[ -n "$start" ] || fail "no partition in the reference"

# How many writes and reads the worker makes, and that one thread makes them all (strace counts a
# call's occurrences per thread).
strace -f -qq -o "$work/trace" -e trace=pwrite64,pread64 "$fmt" --size "$size" --label INTR "$work/count.img" >/dev/null
cmp -s "$work/ref.img" "$work/count.img" || fail "two uninterrupted formats differ"
# strace pads the thread id to a width: fields are compared, not the line's start.
writer="$(awk 'index($2, "pwrite64(") == 1 {print $1}' "$work/trace" | sort -u)"
[ "$(echo "$writer" | wc -l)" -eq 1 ] || fail "the writes come from more than one thread"
writes="$(awk -v w="$writer" '$1 == w && index($2, "pwrite64(") == 1' "$work/trace" | wc -l)"
reads="$(awk -v w="$writer" '$1 == w && index($2, "pread64(") == 1' "$work/trace" | wc -l)"
[ "$writes" -gt 2 ] && [ "$reads" -gt 0 ] || fail "unexpected counts: $writes writes, $reads reads"

# Each case: the system call, its occurrence, the signal, the language, and what must result.
cases=(
  "flock|1|INT|C.UTF-8|untouched"
  "flock|1|TERM|zh_CN.UTF-8|untouched"
  "pwrite64|1|TERM|C.UTF-8|complete"
  "pwrite64|$((writes / 2))|INT|zh_CN.UTF-8|complete"
  "pwrite64|$writes|HUP|C.UTF-8|complete"
  "pread64|$reads|TERM|zh_CN.UTF-8|complete"
)
declare -A number=([INT]=2 [HUP]=1 [TERM]=15)
for entry in "${cases[@]}"; do
  IFS='|' read -r call at signal lang result <<<"$entry"
  name="SIG$signal at $call #$at ($lang)"
  rm -f "$work/t.img"
  set +e
  LANG=$lang strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=$signal:when=$at" \
    "$fmt" --size "$size" --label INTR "$work/t.img" >"$work/out.txt" 2>&1
  rc=$?
  set -e
  [ "$rc" -eq $((128 + number[$signal])) ] || fail "$name: exit status $rc, not that of SIG$signal"
  if [ "$result" = untouched ]; then
    want="The format was stopped by SIG$signal before anything was written to the card."
    [ "$lang" = C.UTF-8 ] || want="格式化在写入记忆卡之前被 SIG$signal 中止，未写入任何内容。"
    blkid -p "$work/t.img" >/dev/null 2>&1 && fail "$name: blkid recognises the image"
    blkid -p -O $((start * 512)) "$work/t.img" >/dev/null 2>&1 && fail "$name: blkid recognises the partition"
    [ -z "$(tr -d '\0' <"$work/t.img" | head -c 1)" ] || fail "$name: something was written"
  else
    want="Stopped by SIG$signal after the format was finished; the card holds the complete new format."
    [ "$lang" = C.UTF-8 ] || want="格式化完成后因 SIG$signal 停止；记忆卡上是完整的新格式。"
    cmp -s "$work/ref.img" "$work/t.img" || fail "$name: the image is not the complete format"
    dd if="$work/t.img" of="$work/part.img" bs=512 skip="$start" status=none conv=sparse
    fsck.fat -n "$work/part.img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "$name: fsck.fat finds faults"; }
    MTOOLS_SKIP_CHECK=1 mdir -i "$work/t.img@@$((start * 512))" :: 2>&1 | grep -q "Volume in drive : is INTR" \
      || fail "$name: mdir does not read the volume"
    [ "$(blkid -p -O $((start * 512)) -s TYPE -o value "$work/t.img")" = vfat ] || fail "$name: blkid sees no FAT"
  fi
  grep -qF -- "$want" "$work/out.txt" || fail "$name: no '$want'"
  echo "ok: $name: $result"
done

# At the prompt nothing is held back: the program ends at once and the card is as it was. (SIGTERM:
# a program started in the background of a script has SIGINT ignored.)
cp "$work/ref.img" "$work/t.img"
rm -f "$work/in"; mkfifo "$work/in"
LANG=C.UTF-8 "$fmt" "$work/t.img" <"$work/in" >"$work/out.txt" 2>&1 &
run=$!
exec 7>"$work/in"
for _ in $(seq 300); do grep -q '\[y/N\]' "$work/out.txt" && break; sleep 0.1; done
grep -q '\[y/N\]' "$work/out.txt" || { kill "$run"; fail "no prompt"; }
kill -TERM "$run"
for _ in $(seq 100); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run" 2>/dev/null && { kill -KILL "$run"; fail "still running after SIGTERM at the prompt"; }
set +e; wait "$run"; rc=$?; set -e
exec 7>&-
[ "$rc" -eq 143 ] || fail "SIGTERM at the prompt: exit status $rc"
cmp -s "$work/ref.img" "$work/t.img" || fail "SIGTERM at the prompt: the image changed"
echo "ok: SIGTERM at the prompt ends the program at once"
