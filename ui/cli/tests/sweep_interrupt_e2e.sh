#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SIGINT, SIGTERM and SIGHUP during --overwrite, --erase and --test of an image that held an old
# format: strace delivers the signal at a chosen system call (the first and a middle write of the
# overwrite, the last, the hole the erase punches, a read of the test's read-back). Each run ends as
# the signal ends it, says what the card now holds in the UI language, and leaves nothing a
# partition or file-system tool recognises: the card is recognisably unformatted.
# Usage: sweep_interrupt_e2e.sh MIRAVEL_FORMAT
set -euo pipefail
fmt="$1"
# shellcheck source=../../../tests/support/require-tools.sh
source "$(dirname "$0")/../../../tests/support/require-tools.sh"
require_tools strace blkid wipefs

work="$(mktemp -d /tmp/miravel-sweepint-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out.txt" ] && cat "$work/out.txt" >&2; exit 1; }
unset LANGUAGE LC_ALL LC_MESSAGES
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The overwrite writes 4 MiB a command: 16 commands before the format's first write.
LANG=C.UTF-8 "$fmt" --size 64M --label OLD "$work/old.img" >/dev/null || fail "the old format failed"
blkid -p "$work/old.img" >/dev/null || fail "blkid does not see the old format"

# The test's read-back: the reads after its 16 writes (the warning reads the old table before them).
cp --sparse=always "$work/old.img" "$work/count.img"
strace -f -qq -o "$work/trace" -e trace=pwrite64,pread64 "$fmt" --yes --test "$work/count.img" >/dev/null
readBack="$(awk 'index($2, "pwrite64(") == 1 {w++} index($2, "pread64(") == 1 {r++; if (w >= 16) {print r + 4; exit}}' "$work/trace")"
[ -n "$readBack" ] || fail "no read after the test's writes"

# Each case: the option, the system call, its occurrence, the signal, the language, what is said, and
# the note said when the signal came (where the pass goes on after the call, so that the note cannot
# come after its last step).
cases=(
  "--overwrite|pwrite64|1|INT|C.UTF-8|The overwrite was stopped after|SIGINT received: the overwrite stops at its next command, and the card is not formatted."
  "--overwrite|pwrite64|8|TERM|zh_CN.UTF-8|覆盖写入在从卡起始处完成|收到 SIGTERM：覆盖写入将在下一条命令处停止，记忆卡不会被格式化。"
  "--overwrite|pwrite64|16|HUP|C.UTF-8|The format was stopped by SIGHUP before it began: the card has no partition table|"
  "--erase|fallocate|1|INT|zh_CN.UTF-8|格式化在开始之前被 SIGINT 中止|"
  "--test|pread64|$readBack|TERM|C.UTF-8|The test was stopped|SIGTERM received: the surface test stops at its next command, and the card is not formatted."
  "--test|pwrite64|2|INT|zh_CN.UTF-8|检测在写入时被中止|收到 SIGINT：表面检测将在下一条命令处停止，记忆卡不会被格式化。"
)
declare -A number=([INT]=2 [HUP]=1 [TERM]=15)
for entry in "${cases[@]}"; do
  IFS='|' read -r option call at signal lang want note <<<"$entry"
  name="$option, SIG$signal at $call #$at ($lang)"
  cp --sparse=always "$work/old.img" "$work/t.img"
  set +e
  # In a subshell of its own, whose end by the signal the shell does not report.
  (LANG=$lang strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=$signal:when=$at" \
    "$fmt" --yes "$option" "$work/t.img" >"$work/out.txt" 2>&1) 2>/dev/null
  rc=$?
  set -e
  [ "$rc" -eq $((128 + number[$signal])) ] || fail "$name: exit status $rc, not that of SIG$signal"
  [ -z "$want" ] || grep -qF -- "$want" "$work/out.txt" || fail "$name: no '$want'"
  [ -z "$note" ] || grep -qF -- "$note" "$work/out.txt" || fail "$name: no note '$note'"
  # The format's own note (it finishes the writes it has begun) is not said of a pass.
  [ -z "$note" ] || ! grep -qE -- "the format stops before its first write|格式化若尚未开始写入" "$work/out.txt" \
    || fail "$name: the format's note during the pass"
  blkid -p "$work/t.img" >/dev/null 2>&1 && fail "$name: blkid recognises the image"
  [ -z "$(wipefs -n "$work/t.img")" ] || fail "$name: wipefs finds a signature"
  echo "ok: $name"
done
