#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Miravel and formats a virtual card: a fresh 2 GiB SD card image, out/card-2g.img.
#
# With a display ($DISPLAY set) the program opens on it in its window, with the card service serving
# that image as drive E:. Press Start to format it; close the window to end the demo. The FreeDos box
# is checked at start: a start disk needs the FreeDOS files KERNEL.SYS, SYS.COM and COMMAND.COM in
# build/bin/FreeDOS (MIRAVEL_FREEDOS=/folder/with/them copies them there); uncheck it for a data card.
#
# Without a display the same card is formatted by miravel-format, and the result is shown through
# tools nobody here wrote: sfdisk, minfo/mdir (mtools) and fsck.fat.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${MIRAVEL_BUILD_DIR:-build}
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

mkdir -p out
image=$PWD/out/card-2g.img
rm -f "$image"

show_card() {
  echo
  echo "== Partition table (sfdisk --dump)"
  sfdisk --dump "$image"

  local start size offset partition
  start=$(sfdisk --dump "$image" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p' | head -n1)
  size=$(sfdisk --dump "$image" | sed -n 's/.*size= *\([0-9]*\),.*/\1/p' | head -n1)
  offset=$((start * 512))

  echo
  echo "== File system (minfo, mdir)"
  MTOOLS_SKIP_CHECK=1 minfo -i "$image@@$offset" ::
  MTOOLS_SKIP_CHECK=1 mdir -a -i "$image@@$offset" ::

  echo
  echo "== Check (fsck.fat -n on the partition)"
  partition=out/card-2g.partition.img
  rm -f "$partition"
  truncate -s $((size * 512)) "$partition"
  dd if="$image" of="$partition" bs=1M iflag=skip_bytes,count_bytes skip="$offset" count=$((size * 512)) \
    conv=notrunc,sparse status=none
  fsck.fat -n "$partition"
  rm -f "$partition"
}

if [ -z "${DISPLAY:-}" ]; then
  ninja -C "$build" miravel-format
  # A fresh sparse 2 GiB card: above 512 MiB, so a plain format makes a FAT32 volume.
  "$build"/bin/miravel-format --yes --size 2G --label MIRAVEL "$image"
  show_card
  exit 0
fi

ninja -C "$build" miravel PellorServer
truncate -s 2G "$image"  # a sparse 2 GiB card, all zero: not formatted yet

if [ -n "${MIRAVEL_FREEDOS:-}" ]; then
  mkdir -p "$build"/bin/FreeDOS
  for f in KERNEL.SYS SYS.COM COMMAND.COM; do
    cp "$MIRAVEL_FREEDOS/$f" "$build"/bin/FreeDOS/ || { echo "demo: $MIRAVEL_FREEDOS/$f is missing" >&2; exit 1; }
  done
fi
if [ ! -f "$build"/bin/FreeDOS/KERNEL.SYS ]; then
  echo "demo: no FreeDOS files in $build/bin/FreeDOS: uncheck FreeDos in the window to format a data card,"
  echo "      or run again with MIRAVEL_FREEDOS=/folder/with/KERNEL.SYS,SYS.COM,COMMAND.COM for a start disk."
fi

# The window, with the card service serving only the virtual card (no real reader is touched).
run_window() {
  local server=
  local name
  name=$("$build"/bin/PellorServer --bus-name)
  running() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$name" 2>/dev/null | grep -q 'boolean true'
  }
  if running; then
    # A service already runs in this session: hand it the card instead.
    "$build"/bin/PellorServer --insert "E:SD:$image"
  else
    "$build"/bin/PellorServer --no-readers --card "E:SD:$image" &
    server=$!
    for _ in $(seq 100); do running && break; sleep 0.1; done
  fi
  echo "demo: the card is drive E: in the window ($image)"
  "$build"/bin/miravel E: || true
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
}

if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  run_window
else
  # No session bus (a bare X server): a private one for the demo.
  export -f run_window
  export image build
  dbus-run-session -- bash -c run_window
fi

if sfdisk --dump "$image" >/dev/null 2>&1; then
  show_card
else
  echo "demo: the card was not formatted (no Start pressed)"
fi
