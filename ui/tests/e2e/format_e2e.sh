#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End to end in a real window: the card service with a virtual card on a private bus, `miravel E:`,
# Start and the warning confirmed from the keyboard, the result box dismissed, the image checked with
# fsck.fat; once as a plain card and once as a start disk; then a second card inserted while the
# window is open must be listed (how soon it was goes to the log). Screenshots go to ARTIFACT_DIR.
#   format_e2e.sh BIN_DIR ARTIFACT_DIR   (run under xvfb-run and dbus-run-session)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_common.sh"

setup_layout "$1" "$2"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE LC_MESSAGES

# Test FreeDOS files beside the program, where it looks for them.
mkdir -p "$app/FreeDOS"
printf 'test kernel\r\n' >"$app/FreeDOS/KERNEL.SYS"
head -c 3000 /dev/urandom >"$app/FreeDOS/SYS.COM"
head -c 70000 /dev/urandom >"$app/FreeDOS/COMMAND.COM"

title='Format as Start Disk:'

# run_format NAME SIZE FREEDOS(1/0, 2 for a data card in the SD layout): one format of a fresh card
# E: through the window.
run_format() {
  local name=$1 size=$2 freedos=$3
  local image=$work/$name.img
  rm -f "$image"
  truncate -s "$size" "$image"
  start_service --card "E:SD:$image"
  "$app/miravel" E: >"$work/miravel-$name.log" 2>&1 &
  pid=$!

  local main
  main=$(wait_window "^$title SD $" 15) || fail "$name: no window listing the SD card in E:"
  shot "$artifacts/$name-1-list.png"

  if [ "$freedos" != 1 ]; then
    # Tab order: list, label, FreeDos, file system. A label, and the FreeDos box (checked at start)
    # unchecked.
    press "$main" Tab
    xdotool type --delay 50 DATA
    xdotool key --clearmodifiers Tab space
    if [ "$freedos" = 2 ]; then
      # The file-system list, reachable now the box is unchecked: one item down is the SD layout;
      # back on the box, Return is Start's.
      xdotool key --clearmodifiers Tab Down shift+Tab
    fi
    shot "$artifacts/$name-1-options.png"
  fi
  press "$main" Return  # Start is the default button
  local warning
  warning=$(wait_window "^${title}SD$" 10) || fail "$name: no confirmation box"
  shot "$artifacts/$name-2-warning.png"
  press "$warning" Return  # OK

  local result
  result=$(wait_window "^$title$" 120) || fail "$name: no result box"
  shot "$artifacts/$name-3-result.png"
  press "$result" Return
  wait_gone "^$title$" 10 || fail "$name: the result box did not go"

  echo "== $name"
  if [ "$freedos" = 2 ]; then
    exfat_check "$image"
    return
  fi
  partition_check "$image"
  MTOOLS_SKIP_CHECK=1 mdir -a -i "$image@@$offset" :: | tee "$work/$name.dir"
}

# exfat_check IMAGE: one exFAT partition on the card's first boundary unit, clean for fsck.exfat
# (its exit status: it can say "clean" and exit 4), labelled DATA.
exfat_check() {
  local image=$1 dump start size part
  dump=$(sfdisk --dump "$image") || fail "no partition table on $image"
  echo "$dump"
  echo "$dump" | grep -q 'type=7$' || fail "$image: the partition is not exFAT's"
  start=$(echo "$dump" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p' | head -n1)
  size=$(echo "$dump" | sed -n 's/.*size= *\([0-9]*\),.*/\1/p' | head -n1)
  [ "$start" = 32768 ] || fail "$image: the partition starts at $start, not on the 16 MiB boundary unit"
  part=$image.partition
  rm -f "$part"
  truncate -s $((size * 512)) "$part"
  dd if="$image" of="$part" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) count=$((64 << 20)) \
    conv=sparse,notrunc status=none
  fsck.exfat -n "$part" || fail "fsck.exfat found errors on $image"
  exfatlabel "$part" 2>&1 | grep -q 'label: DATA$' || fail "$image: the label DATA is not on the card"
  rm -f "$part"
}

# 1. A plain card: 2 GiB, above 512 MiB, so FAT32; no system files.
run_format plain 2G 0
grep -Eq 'KERNEL +SYS' "$work/plain.dir" && fail "plain: a plain card got system files"
grep -q 'Volume in drive : is DATA' "$work/plain.dir" || fail "plain: the label DATA is not on the card"
close_program
stop_service

# 2. An SDXC card in the SD layout, chosen from the keyboard: exFAT.
run_format sdcard 64G 2
close_program
stop_service

# 3. A start disk: FAT16 with the three FreeDOS files.
run_format startdisk 256M 1
for f in 'KERNEL +SYS +13 ' 'SYS +COM +3000 ' 'COMMAND +COM +70000 '; do
  grep -Eq "$f" "$work/startdisk.dir" || fail "startdisk: $f missing"
done
MTOOLS_SKIP_CHECK=1 mtype -i "$work/startdisk.img@@$offset" ::KERNEL.SYS | cmp - "$app/FreeDOS/KERNEL.SYS" \
  || fail "startdisk: KERNEL.SYS differs from its source"
MTOOLS_SKIP_CHECK=1 mcopy -n -i "$work/startdisk.img@@$offset" ::COMMAND.COM "$work/command.copy"
cmp "$work/command.copy" "$app/FreeDOS/COMMAND.COM" || fail "startdisk: COMMAND.COM differs from its source"

# 4. A second card inserted while the window is open. E: stays selected (it was named on the command
# line), so what shows that F: is listed is the user's End key in the list, which selects the last
# item. Where the keyboard focus is after the job is not fixed, so Tab moves it round the controls,
# End being pressed at each, until the list answers; a round takes a few tens of milliseconds.
main=$(wait_window "^$title SD $" 5) || fail "window lost after the start disk"
xdotool windowfocus --sync "$main"
truncate -s 64M "$work/second.img"
t0=$(date +%s%N)
"$app/PellorServer" --insert "F:MMC:$work/second.img" >/dev/null
listed=
for _ in $(seq 200); do
  xdotool key --clearmodifiers Tab End
  if [ "$(xdotool getwindowname "$main")" = "${title}MMC " ]; then
    listed=$(( ($(date +%s%N) - t0) / 1000000 ))
    break
  fi
done
shot "$artifacts/second-card.png"
[ -n "$listed" ] || fail "the second card was not listed"
# How fast a card is listed is measured by the service benchmark, not asserted here: on a loaded
# machine the window's refresh can take longer without anything being wrong.
echo "second card listed after ${listed} ms"
close_program
stop_service

# 4. A start disk whose FreeDOS folder lacks SYS.COM: refused before the warning, with the reason,
# and the card left as it was.
mv "$app/FreeDOS/SYS.COM" "$work/SYS.COM.away"
image=$work/nosys.img
truncate -s 256M "$image"
printf 'old data' | dd of="$image" conv=notrunc status=none
before=$(sha256sum <"$image")
start_service --card "E:SD:$image"
"$app/miravel" E: >"$work/miravel-nosys.log" 2>&1 &
pid=$!
main=$(wait_window "^$title SD $" 15) || fail "nosys: no window listing the SD card in E:"
press "$main" Return
refusal=$(wait_window "^$title$" 10) || fail "nosys: no refusal box"
shot "$artifacts/nosys-refusal.png"
xdotool search --name "^${title}SD$" >/dev/null 2>&1 && fail "nosys: the warning was shown"
press "$refusal" Return
wait_gone "^$title$" 10 || fail "nosys: the refusal box did not go"
[ "$(sha256sum <"$image")" = "$before" ] || fail "nosys: the card was written"
mv "$work/SYS.COM.away" "$app/FreeDOS/SYS.COM"
close_program
stop_service
echo "PASS"
