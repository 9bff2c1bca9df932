#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End to end in a real window, from the keyboard: a data card erased first (Alt+E) and one overwritten
# first (Alt+O), each left without a byte of its old contents and clean for fsck.fat; then the surface
# and speed test from the window menu (Alt+Space), its result box, and the format after it.
# Screenshots go to ARTIFACT_DIR.
#   sweep_e2e.sh BIN_DIR ARTIFACT_DIR   (run under xvfb-run and dbus-run-session)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_common.sh"

setup_layout "$1" "$2"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE LC_MESSAGES

title='Format as Start Disk:'

# old_card IMAGE: a 64 MiB card full of an old file's bytes, every block of the image allocated.
old_card() {
  rm -f "$1"
  # (yes runs beside head, not in a pipeline: its SIGPIPE when head stops is no failure of the script)
  head -c $((64 << 20)) <(yes OLDFILE) >"$1"
}

# open_data_card NAME IMAGE: the window on the card E:, the FreeDos box (checked at start) unchecked.
open_data_card() {
  start_service --card "E:SD:$2"
  "$app/miravel" E: >"$work/miravel-$1.log" 2>&1 &
  pid=$!
  main=$(wait_window "^$title SD $" 15) || fail "$1: no window listing the SD card in E:"
  # Tab order: list, label, FreeDos; Space unchecks the box.
  press "$main" Tab
  xdotool key --clearmodifiers Tab space
}

# confirm_and_finish NAME SECONDS: the warning taken, then every box that follows dismissed, the last
# screenshot kept; the boxes' titles are the program's name only.
confirm_and_finish() {
  local warning result
  warning=$(wait_window "^${title}SD$" 10) || fail "$1: no confirmation box"
  shot "$artifacts/$1-warning.png"
  press "$warning" Return
  result=$(wait_window "^$title$" "$2") || fail "$1: no result box"
  shot "$artifacts/$1-result.png"
  press "$result" Return
  wait_gone "^$title$" 10 || fail "$1: the result box did not go"
}

# no_old_bytes NAME IMAGE: nothing of the old file is left anywhere on the card.
no_old_bytes() {
  ! grep -q OLDFILE "$2" || fail "$1: the old contents are still on the card"
}

# format_after NAME KEY: a card with old contents, the option KEY (its mnemonic) ticked, formatted:
# nothing of the old contents is left and the file system is clean.
format_after() {
  image=$work/$1.img
  old_card "$image"
  open_data_card "$1" "$image"
  xdotool key --clearmodifiers "$2"
  shot "$artifacts/$1-options.png"
  press "$main" Return
  confirm_and_finish "$1" 60
  no_old_bytes "$1" "$image"
  partition_check "$image"
}

# 1. Erased first: the image's blocks given back (holes), then formatted.
format_after erase alt+e
allocated=$(( $(stat -c %b "$image") * $(stat -c %B "$image") ))
[ "$allocated" -lt $((8 << 20)) ] || fail "erase: $allocated bytes of the image are still allocated"
close_program
stop_service

# 2. Overwritten first: every sector written, then formatted.
format_after overwrite alt+o
close_program
stop_service

# 3. The surface and speed test from the window menu: Alt+Space opens it on its first item (Close);
# the test is the third. Its result box comes first, the format's after it.
image=$work/surface.img
old_card "$image"
open_data_card surface "$image"
# The menu is a window of its own, without a title: it is up once one more window is visible.
windows=$(xdotool search --onlyvisible --name '' 2>/dev/null | wc -l)
press "$main" alt+space
for _ in $(seq 100); do
  [ "$(xdotool search --onlyvisible --name '' 2>/dev/null | wc -l)" -gt "$windows" ] && break
  sleep 0.05
done
[ "$(xdotool search --onlyvisible --name '' 2>/dev/null | wc -l)" -gt "$windows" ] || fail "surface: Alt+Space opened no menu"
shot "$artifacts/surface-menu.png"
xdotool key --clearmodifiers Down Down Return
warning=$(wait_window "^${title}SD$" 10) || fail "surface: no confirmation box"
shot "$artifacts/surface-warning.png"
press "$warning" Return
# Its result box, headed as the test, then the format's; no third.
box=1
for heading in "Surface and speed test" "$title"; do
  result=$(wait_window "^$heading\$" 60) || fail "surface: no box headed $heading"
  shot "$artifacts/surface-result-$box.png"
  press "$result" Return
  wait_gone "^$heading\$" 10 || fail "surface: the box headed $heading did not go"
  box=$((box + 1))
done
wait_window "^($title|Surface and speed test)$" 3 >/dev/null && fail "surface: a third box came"
# A quick format leaves what lies outside its file system: the old file gone from every MiB says
# that the test wrote every sector.
no_old_bytes surface "$image"
partition_check "$image"
close_program
stop_service
echo "PASS"
