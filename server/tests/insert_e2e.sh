#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# PellorServer --insert and --list against the running service on a private session bus: a path
# that is no image file (a folder, device nodes, a FIFO, a socket, a /proc file, links to them) is
# refused with its reason and leaves no slot behind; --list shows the size an image, or the file
# behind a link, has now, with no client polling the service.
# Usage: insert_e2e.sh PELLOR_SERVER
set -euo pipefail
server="$1"
. "$(dirname "$0")/../../tests/support/require-tools.sh"
. "$(dirname "$0")/../../tests/support/private-session.sh"
require_tools dbus-run-session python3
private_session "$@"

fail() { echo "FAIL: $*" >&2; exit 1; }
work="$MIRAVEL_SESSION_WORK"
"$server" /regserver

mkdir "$work/folder"
mkfifo "$work/fifo"
python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/socket"
ln -s /dev/null "$work/null-link"
ln -s "$work/folder" "$work/folder-link"
ln -s /proc/self/status "$work/proc-link"
# Each path that is no image, and the words its refusal must hold.
cases=(
  "$work/folder|is a folder"
  "/dev/null|is a character device"
  "/dev/loop0|is a block device"
  "$work/fifo|is a FIFO"
  "$work/socket|is a socket"
  "/proc/self/status|kernel's /proc"
  "/proc/cpuinfo|kernel's /proc"
  "/sys/kernel/uevent_seqnum|kernel's /sys"
  "$work/null-link|is a character device"
  "$work/folder-link|is a folder"
  "$work/proc-link|kernel's /proc"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r path words <<<"$entry"
  [ -e "$path" ] || { echo "skip: $path does not exist here"; continue; }
  set +e
  "$server" --insert "E:SD:$path" >"$work/out.txt" 2>&1
  rc=$?
  set -e
  [ "$rc" -ne 0 ] || { cat "$work/out.txt"; fail "$path: accepted"; }
  grep -qF -- "$words" "$work/out.txt" || { cat "$work/out.txt"; fail "$path: no reason '$words'"; }
  "$server" --list >"$work/list.txt"
  grep -q '^E:' "$work/list.txt" && { cat "$work/list.txt"; fail "$path: a slot E: was left"; }
  echo "ok: refused $path"
done

# An image that grows, and a link that is pointed at another image: --list says the sizes of now.
truncate -s 1M "$work/a.img"
truncate -s 3M "$work/b.img"
ln -s "$work/a.img" "$work/card-link"
"$server" --insert "E:SD:$work/a.img" >/dev/null
"$server" --insert "F:MMC:$work/card-link" >/dev/null
"$server" --list >"$work/list.txt"
grep -qxF "E: SD LUN 0 2048 sectors $work/a.img" "$work/list.txt" &&
  grep -qxF "F: MMC LUN 0 2048 sectors $work/card-link" "$work/list.txt" || { cat "$work/list.txt"; fail "sizes at insertion"; }
truncate -s 2M "$work/a.img"
ln -sfn "$work/b.img" "$work/card-link"
"$server" --list >"$work/list.txt"
grep -qxF "E: SD LUN 0 4096 sectors $work/a.img" "$work/list.txt" || { cat "$work/list.txt"; fail "E: keeps its old size"; }
grep -qxF "F: MMC LUN 0 6144 sectors $work/card-link" "$work/list.txt" || { cat "$work/list.txt"; fail "F: shows the old link target's size"; }
rm "$work/a.img"
"$server" --list >"$work/list.txt"
grep -qxF "E: SD LUN 0 empty $work/a.img" "$work/list.txt" || { cat "$work/list.txt"; fail "E: still listed after its image went"; }
echo "ok: --list shows current sizes"
# A path with nothing behind it yet stays an empty slot, as before.
"$server" --insert "G:SD:$work/later.img" >/dev/null || fail "a path with no file yet was refused"
echo "ok: a missing image is an empty slot"

# A second server in the same session is refused, and the running one's drive letters stay as they
# are: none is replaced by the second one's cards, none is withdrawn when it gives up.
letters="$XDG_RUNTIME_DIR/miravel/dosdevices"
truncate -s 1M "$work/second.img"
[ -L "$letters/f:" ] || fail "the running service published no letter for F:"
f_target=$(readlink "$letters/f:")
if "$server" --no-readers --card "F:SD:$work/second.img" --card "H:SD:$work/second.img" >"$work/out.txt" 2>&1; then
  fail "a second server ran beside the first"
fi
grep -q 'already runs in this session' "$work/out.txt" || { cat "$work/out.txt"; fail "the second server gave no reason"; }
[ -L "$letters/f:" ] && [ "$(readlink "$letters/f:")" = "$f_target" ] || fail "the second server changed or removed F:'s letter"
[ ! -e "$letters/h:" ] && [ ! -L "$letters/h:" ] || fail "the second server published H:"
"$server" --list >"$work/list.txt"
grep -qxF "F: MMC LUN 0 6144 sectors $work/card-link" "$work/list.txt" || { cat "$work/list.txt"; fail "the running service lost F:"; }
echo "ok: a second server leaves the running one alone"
