#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A write that fails, injected by strace at a chosen pwrite64 of a real format of an image that holds
# a volume: when the very first fails, the image is byte for byte as it was and the run says nothing
# was written; when a later one fails, it says the image may be partly written. Both languages.
# Output that cannot be written does not stop a format either.
# Usage: write_failure_e2e.sh MIRAVEL_FORMAT
set -euo pipefail
fmt="$1"
# shellcheck source=../../../tests/support/require-tools.sh
source "$(dirname "$0")/../../../tests/support/require-tools.sh"
require_tools strace

work="$(mktemp -d /tmp/miravel-writefail-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out.txt" ] && cat "$work/out.txt" >&2; exit 1; }
unset LANGUAGE LC_ALL LC_MESSAGES
# Traced runs: LeakSanitizer cannot stop a traced program to look.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

LANG=C.UTF-8 "$fmt" --size 16M --label BEFORE "$work/ref.img" >/dev/null || fail "the first format failed"

# Each case: the failing write, the language, whether the image must be unchanged, the line said.
cases=(
  "1|C.UTF-8|same|miravel-format: Nothing was written to 't.img': the write failed before any of it reached the file, which is as it was."
  "1|zh_CN.UTF-8|same|miravel-format: 未向“t.img”写入任何内容：写入在任何数据到达该文件之前就已失败，文件保持原样。"
  "5|C.UTF-8|changed|miravel-format: 't.img' may be partly written and hold no complete volume"
  "5|zh_CN.UTF-8|changed|miravel-format: “t.img”可能只被写入了一部分，上面没有完整的卷"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r at lang result line <<<"$entry"
  name="pwrite64 #$at fails ($lang)"
  cp "$work/ref.img" "$work/t.img"
  set +e
  (cd "$work" && LANG=$lang strace -f -qq -o /dev/null -e trace=pwrite64 -e inject="pwrite64:error=EIO:when=$at" \
    "$fmt" --yes t.img >"$work/out.txt" 2>&1)
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "$name: exit status $rc"
  grep -qxF -- "$line" "$work/out.txt" || fail "$name: no line '$line'"
  if [ "$result" = same ]; then
    cmp -s "$work/ref.img" "$work/t.img" || fail "$name: the image changed"
    grep -q "partly\|一部分" "$work/out.txt" && fail "$name: said to be partly written"
  else
    cmp -s "$work/ref.img" "$work/t.img" && fail "$name: the image is unchanged"
  fi
  echo "ok: $name: $result"
done

# Output that cannot be written (standard output on a full device): the format goes on to its end,
# stderr says so with the run's status, and the image is a volume fsck.fat finds clean.
require_tools fsck.fat sfdisk
rm -f "$work/full.img"
set +e
(cd "$work" && LANG=C.UTF-8 "$fmt" --size 16M --label FULL full.img >/dev/full 2>"$work/out.txt")
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "output to a full device: exit status $rc"
grep -qxF "miravel-format: The output could not be written; the run went on to its end all the same, with exit status 0." \
  "$work/out.txt" || fail "output to a full device: stderr does not say so"
start="$(sfdisk --dump "$work/full.img" | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -1)"
dd if="$work/full.img" of="$work/part.img" bs=512 skip="$start" status=none
fsck.fat -n "$work/part.img" >/dev/null || fail "output to a full device: fsck.fat finds faults"
echo "ok: output to a full device: formatted, and said on stderr"
