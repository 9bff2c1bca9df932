#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The udisks2 path in one guest boot (udisks_guest.sh): a USB reader and an SD slot, formatted by a
# user who may not open them directly.
#   run_udisks.sh BIN_DIR RUN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 run=$2
source "$here/../support/require-tools.sh"
require_tools qemu-system-x86_64 /usr/libexec/udisks2/udisksd
rm -rf "$run"
mkdir -p "$run"
truncate -s 64M "$run/usb.img"
truncate -s 1G "$run/sd.img"
# The USB card starts with bytes of its own, which the refused format must leave as they are.
head -c 1M /dev/urandom | dd of="$run/usb.img" conv=notrunc status=none
"$here/run-guest.py" --work "$run" --timeout "${VM_TIMEOUT:-600}" \
  --usb "usb=$run/usb.img" --sd "sd=$run/sd.img" -- "$here/udisks_guest.sh" "$bin"
