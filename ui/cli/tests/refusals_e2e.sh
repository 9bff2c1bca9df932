#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Refusals before the first write, through the card-reader service on a private bus: each cause is
# set up on an image file behind drive E:, miravel-format is run in English and in Chinese, and the
# reason it gives must name that cause; where nothing may be written, the card must be unchanged.
# Mounts (a full and a read-only file system) are made in a private mount namespace.
# Usage: refusals_e2e.sh MIRAVEL_FORMAT PELLOR_SERVER
set -euo pipefail
fmt="$1"
server="$2"

# shellcheck source=../../../tests/support/private-session.sh
source "$(dirname "$0")/../../../tests/support/private-session.sh"
private_session_with_mounts "$@"
# shellcheck source=../../../tests/support/one-card-service.sh
source "$(dirname "$0")/../../../tests/support/one-card-service.sh"

work="$MIRAVEL_SESSION_WORK"
trap 'end_service; umount "$work/fs" 2>/dev/null || true' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/fs"
unset LANGUAGE LC_ALL LC_MESSAGES DISPLAY WAYLAND_DISPLAY
# The images are sparse (one is 3 TiB): any write allocates blocks, and the start is where the first
# writes of a format go.
state() { echo "$(stat -c %b "$1") $(head -c 1M "$1" | md5sum)"; }

# Each cause: its name, how it is set up, a label given, whether the card must stay unchanged, and
# the reason's words in English and in Chinese.
small()     { truncate -s 2M "$work/card.img"; serve "$work/card.img"; }
tiny()      { truncate -s 1K "$work/card.img"; serve "$work/card.img"; }
huge()      { truncate -s 3T "$work/card.img"; serve "$work/card.img"; }
blank()     { truncate -s 64M "$work/card.img"; serve "$work/card.img"; }
card8g()    { truncate -s 8G "$work/card.img"; serve "$work/card.img"; }
full()      { mount -t tmpfs -o size=64k tmpfs "$work/fs"; truncate -s 64M "$work/fs/card.img"; serve "$work/fs/card.img"; }
readonly()  { mount -t tmpfs -o size=1m tmpfs "$work/fs"; truncate -s 64M "$work/fs/card.img"
              mount -o remount,ro "$work/fs"; serve "$work/fs/card.img"; }
foreign()   { truncate -s 64M "$work/card.img"; serve "$work/card.img"; chmod g+w "$letters"; }
cases=(
  "small|small||same|at least 7560 sectors|至少需要 7560 个扇区"
  "tiny|tiny||same|it has 2 sectors|它只有 2 个扇区"
  "huge|huge||same|The card holds 3.0 TiB; the classic layout formats cards below 1 TiB|经典布局只能格式化小于 1 TiB 的记忆卡"
  "blank label|blank|leading blank|same|cannot begin with a blank|卷标不能以空格开头"
  "FAT16 on 8 GiB|card8g|--fs fat16|same|FAT16 cannot hold a card of 8.0 GiB|FAT16 无法容纳容量为 8.0 GiB 的记忆卡"
  "FAT32 on 3 TiB|huge|--fs fat32|same|FAT32 cannot hold a card of 3.0 TiB|FAT32 无法容纳容量为 3.0 TiB 的记忆卡"
  "full file system|full|||No space is left on the file system|没有剩余空间"
  "read-only file system|readonly||same|is on a read-only file system|位于只读文件系统上"
  "folder others may change|foreign||same|belongs to another user or may be changed by other users|属于其他用户或可被其他用户修改"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name setup args same english chinese <<<"$entry"
  for lang in C.UTF-8 zh_CN.UTF-8; do
    "$setup"
    image="$(readlink -f "$letters/e:")"
    before="$(state "$image")"
    set +e
    extra=()
    [ "$args" = "leading blank" ] && extra=(--label " DATA")
    # shellcheck disable=SC2206  # an option and its value
    [ "${args#--}" != "$args" ] && extra=($args)
    LANG=$lang "$fmt" --yes "${extra[@]}" E: >"$work/out.txt" 2>&1
    rc=$?
    set -e
    want="$english"; [ "$lang" = C.UTF-8 ] || want="$chinese"
    [ "$rc" -ne 0 ] || { cat "$work/out.txt"; fail "$name ($lang): the format succeeded"; }
    grep -qF -- "$want" "$work/out.txt" || { cat "$work/out.txt"; fail "$name ($lang): no reason '$want'"; }
    if [ -n "$same" ]; then
      [ "$(state "$image")" = "$before" ] || fail "$name ($lang): the card was changed"
      grep -qE 'Progress|进度' "$work/out.txt" && { cat "$work/out.txt"; fail "$name ($lang): a format began"; }
    fi
    echo "ok: $name ($lang)"
    chmod g-w "$letters" 2>/dev/null || true
    stop
    rm -f "$work/card.img"
    umount "$work/fs" 2>/dev/null || true
  done
done
