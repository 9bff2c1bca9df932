#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the guest, chrooted into the host's root: the run's environment, then the script. Its exit
# status is what the init writes back to the run folder.
#   guest-run.sh RUN_FOLDER
work=$1
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/tmp/home LANG=C.UTF-8 TERM=dumb
export VM_WORK=$work VM_LIB=$(dirname "$(readlink -f "$0")")/guest-lib.sh
unset LANGUAGE LC_ALL LC_MESSAGES XDG_DATA_HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME"
. "$work/environment"

# Every reader the run attached is enumerated before the script starts (USB readers come up
# asynchronously after the host controller).
for _ in $(seq 400); do
  n=$(ls /sys/block | grep -Ec '^(sd[a-z]+|mmcblk[0-9]+)$')
  [ "$n" -ge "$VM_DISKS" ] && break
  sleep 0.05
done
[ "$n" -ge "$VM_DISKS" ] || echo "vm: only $n of $VM_DISKS disks appeared" >&2

mapfile -d '' -t command <"$work/command"
cd "$work"
bash "${command[@]}" </dev/null 2>&1
