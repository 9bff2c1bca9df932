#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# miravel-format.exe under Wine formats image files as a FAT16 and a FAT32 data card, as an exFAT card
# in the SD layout and as a start disk. Each image is checked with fsck.fat and mtools, and compared byte for byte with what the
# Linux miravel-format writes with the same options (the clock and random fields zeroed in both);
# the start disk boots the test kernel in QEMU.
# Usage: format_image_wine.sh WINE_RUN WINDOWS_FORMAT_EXE LINUX_BUILD_DIR
set -euo pipefail
# WINE_RUN may be several words (an env prefix before the wrapper): all but the last two arguments.
args=("$@")
n=${#args[@]}
[ "$n" -ge 3 ] || { echo "usage: $0 WINE_RUN... WINDOWS_FORMAT_EXE LINUX_BUILD_DIR" >&2; exit 2; }
wine_run=("${args[@]:0:n-2}")
win_fmt="${args[n-2]}"
linux_build="${args[n-1]}"
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }

linux_fmt="$linux_build/bin/miravel-format"
kernel="$linux_build/engine/tests/boot/programs/KERNEL.SYS"
[ -x "$linux_fmt" ] || fail "no Linux miravel-format at $linux_fmt (build the Linux tree first)"
for tool in fsck.fat fsck.exfat exfatlabel mdir qemu-system-x86_64 python3 sgdisk sfdisk; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

work="$(mktemp -d /tmp/miravel-wine-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir FreeDOS
if [ -f "$kernel" ]; then cp "$kernel" FreeDOS/KERNEL.SYS; else fail "no test kernel at $kernel"; fi
head -c 9000 /dev/urandom >FreeDOS/SYS.COM
head -c 66000 /dev/urandom >FreeDOS/COMMAND.COM
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES

# name, expected result line, options: relative paths, which mean the same file to both programs.
cases=(
  "fat16|Format Successfully.|--sectors 200000 --label WINE16"
  "fat32|Format Successfully.|--sectors 1200000 --label WINE32"
  "start|Format as Start Disk Successfully.|--sectors 131072 --label BOOT --start-disk FreeDOS"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name result options <<<"$entry"
  # shellcheck disable=SC2086  # the options are words
  "${wine_run[@]}" "$win_fmt" $options "$name-win.img" >"$name-win.txt" 2>&1 || { cat "$name-win.txt"; fail "$name: the Windows program failed"; }
  # shellcheck disable=SC2086
  "$linux_fmt" $options "$name-linux.img" >"$name-linux.txt" 2>&1 || { cat "$name-linux.txt"; fail "$name: the Linux program failed"; }
  tr -d '\r' <"$name-win.txt" | grep -qxF "$result" || { cat "$name-win.txt"; fail "$name: no '$result'"; }

  start=$(od -An -tu4 -j454 -N4 "$name-win.img" | tr -d ' ')
  size=$(od -An -tu4 -j458 -N4 "$name-win.img" | tr -d ' ')
  dd if="$name-win.img" of="$name-part.img" bs=512 skip="$start" count="$size" status=none
  fsck.fat -n "$name-part.img" >"$name-fsck.txt" 2>&1 || { cat "$name-fsck.txt"; fail "$name: fsck.fat found errors"; }
  listing="$(MTOOLS_SKIP_CHECK=1 mdir -a -i "$name-win.img@@$((start * 512))" ::)"
  label=$(sed -n 's/.*--label \([^ ]*\).*/\1/p' <<<"$options")
  grep -qF "Volume in drive : is $label" <<<"$listing" || { echo "$listing"; fail "$name: mdir does not show the label"; }

  python3 "$here/normalize_image.py" "$name-win.img" "$name-win.norm"
  python3 "$here/normalize_image.py" "$name-linux.img" "$name-linux.norm"
  cmp "$name-win.norm" "$name-linux.norm" || fail "$name: the Windows and Linux programs wrote different bytes"
  echo "$name: fsck.fat clean, label $label, same bytes as the Linux build"
done

# exFAT in the SD layout: clean for fsck.exfat (its exit status), the label as typed, and with the
# clock and the random numbers fixed by SOURCE_DATE_EPOCH the same bytes as the Linux build. (The
# Windows program's arguments come in the ANSI code page, so the label is one that page holds.)
# format_both NAME OPTIONS...: the Windows program under Wine makes NAME-win.img and the Linux one
# NAME-linux.img with the same options and the same SOURCE_DATE_EPOCH; both must succeed.
format_both() {
  local name=$1
  shift
  SOURCE_DATE_EPOCH=1700000000 "${wine_run[@]}" "$win_fmt" "$@" "$name-win.img" >"$name-win.txt" 2>&1 \
    || { cat "$name-win.txt"; fail "$name: the Windows program failed"; }
  SOURCE_DATE_EPOCH=1700000000 "$linux_fmt" "$@" "$name-linux.img" >"$name-linux.txt" 2>&1 \
    || { cat "$name-linux.txt"; fail "$name: the Linux program failed"; }
  tr -d '\r' <"$name-win.txt" | grep -qxF "Format Successfully." || { cat "$name-win.txt"; fail "$name: no success"; }
}
format_both exfat --fs exfat --sectors 200000 --label Wine-exFAT
start=$(od -An -tu4 -j454 -N4 exfat-win.img | tr -d ' ')
size=$(od -An -tu4 -j458 -N4 exfat-win.img | tr -d ' ')
dd if=exfat-win.img of=exfat-part.img bs=512 skip="$start" count="$size" status=none
fsck.exfat -n exfat-part.img >exfat-fsck.txt 2>&1 || { cat exfat-fsck.txt; fail "exfat: fsck.exfat found errors"; }
exfatlabel exfat-part.img 2>&1 | grep -qxF "label: Wine-exFAT" || fail "exfat: the label is not as typed"
cmp exfat-win.img exfat-linux.img || fail "exfat: the Windows and Linux programs wrote different bytes"
echo "exfat: fsck.exfat clean, label as typed, same bytes as the Linux build"

# A 3 TiB image (sparse): the whole card in a GUID table, which sgdisk finds sound, and the same bytes
# as the Linux build where anything was written (the first 64 MiB + 1 MiB and the backup table at
# the end; the rest stays a hole in both).
format_both big --layout sd --size 3T --label WineBig
sgdisk -v big-win.img | grep -q "No problems found" || { sgdisk -v big-win.img; fail "3 TiB: sgdisk finds problems"; }
ends() { head -c $((133120 * 512)) "$1" | md5sum; tail -c $((33 * 512)) "$1" | md5sum; }
[ "$(ends big-win.img)" = "$(ends big-linux.img)" ] || fail "3 TiB: the Windows and Linux programs wrote different bytes"
[ "$(stat -c %s big-win.img)" = $((3 << 40)) ] || fail "3 TiB: the image has another size"
dd if=big-win.img of=big-part.img bs=512 skip=131072 count=140000 conv=sparse status=none
size=$(sfdisk --dump big-win.img | sed -n 's/.*size= *\([0-9]*\),.*/\1/p')
truncate -s $((size * 512)) big-part.img
fsck.exfat -n big-part.img >big-fsck.txt 2>&1 || { cat big-fsck.txt; fail "3 TiB: fsck.exfat found errors"; }
rm -f big-win.img big-linux.img big-part.img
echo "3 TiB: a sound GPT, fsck.exfat clean, same bytes as the Linux build"

# The surface test before a format: its read-back compares on a second thread, which here is a
# Windows thread under Wine; every sector must come back as written, and the format follow.
"${wine_run[@]}" "$win_fmt" --test --sectors 200000 --label WINETEST surface-win.img >surface-win.txt 2>&1 \
  || { cat surface-win.txt; fail "surface test: the Windows program failed"; }
for line in "Every sector kept what was written to it." "Format Successfully."; do
  tr -d '\r' <surface-win.txt | grep -qxF "$line" || { cat surface-win.txt; fail "surface test: no '$line'"; }
done
start=$(od -An -tu4 -j454 -N4 surface-win.img | tr -d ' ')
size=$(od -An -tu4 -j458 -N4 surface-win.img | tr -d ' ')
dd if=surface-win.img of=surface-part.img bs=512 skip="$start" count="$size" status=none
fsck.fat -n surface-part.img >surface-fsck.txt 2>&1 || { cat surface-fsck.txt; fail "surface test: fsck.fat found errors"; }
echo "surface test: every sector kept its data, fsck.fat clean"

start=$(od -An -tu4 -j454 -N4 start-win.img | tr -d " ")
listing="$(MTOOLS_SKIP_CHECK=1 mdir -a -i "start-win.img@@$((start * 512))" ::)"
for file in 'KERNEL   SYS' 'SYS      COM' 'COMMAND  COM'; do
  grep -qF "$file" <<<"$listing" || { echo "$listing"; fail "the start disk lacks $file"; }
done
# The test kernel reports on port E9h and ends QEMU through isa-debug-exit (exit status 3).
status=0
timeout 120 qemu-system-x86_64 -machine pc -accel tcg -m 64 -nodefaults -vga std -display none \
  -drive "file=start-win.img,format=raw,if=ide,index=0,media=disk" -boot c \
  -debugcon "file:e9.txt" -device isa-debug-exit,iobase=0xf4,iosize=0x04 || status=$?
report="$(cat e9.txt 2>/dev/null || true)"
echo "boot report: $report"
[ "$status" -eq 3 ] || fail "QEMU ended with $status, not through the test kernel"
grep -qE '^KERNEL .* bad=0000( |$)' <<<"$report" || fail "the test kernel did not load intact"
echo PASS
