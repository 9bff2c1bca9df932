# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers for scripts that run in the guest (source "$VM_LIB"): finding the disk of a reader slot,
# changing media and plugging readers through QEMU's monitor, waiting for conditions.

# fail MESSAGE: the script ends with the message and status 1.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for SECONDS COMMAND...: true as soon as COMMAND succeeds, false when SECONDS ran out.
wait_for() {
  local limit=$1; shift
  local end=$(( $(date +%s%N) + limit * 1000000000 ))
  while :; do
    "$@" && return 0
    [ "$(date +%s%N)" -lt "$end" ] || return 1
    sleep 0.02
  done
}

# vm_device ID FIELD: a field of the harness's device map (kind, image, medium, serial, reader).
vm_device() {
  jq -er --arg id "$1" --arg f "$2" '.[$id][$f]' "$VM_WORK/devices.json"
}

# qmp JSON: one QMP command; prints the reply and fails when QEMU answered with an error.
qmp() {
  local port reply
  for port in /sys/class/virtio-ports/*; do
    [ "$(cat "$port/name" 2>/dev/null)" = org.miravel.qmp ] && break
  done
  exec {fd}<>"/dev/$(basename "$port")" || return 1
  printf '%s\n' "$1" >&"$fd"
  IFS= read -r -t 30 reply <&"$fd"
  exec {fd}>&-
  echo "$reply"
  [[ "$reply" == *'"return"'* ]]
}

# vm_disk ID: /dev/sdX or /dev/mmcblkN of a reader's slot (ID as given to --usb, ID-LUN of a --reader
# slot, ID of --sd); fails when it is not there. USB disks are found by the reader's USB serial number
# (usb-storage reads no SCSI serial pages) and the LUN.
vm_disk() {
  local kind serial lun d path dir
  kind=$(vm_device "$1" kind) || return 1
  if [ "$kind" = sd ]; then
    for d in /sys/block/mmcblk*; do [ -e "$d" ] && { echo "/dev/${d##*/}"; return 0; }; done
    return 1
  fi
  serial=$(vm_device "$1" serial)
  lun=$(vm_device "$1" lun)
  for d in /sys/block/sd*; do
    [ -e "$d/device" ] || continue
    path=$(readlink -f "$d/device")
    [ "${path##*:}" = "$lun" ] || continue
    dir=$path
    while [ "$dir" != /sys ] && [ ! -e "$dir/serial" ]; do dir=${dir%/*}; done
    if [ "$(cat "$dir/serial" 2>/dev/null)" = "$serial" ]; then
      echo "/dev/${d##*/}"; return 0
    fi
  done
  return 1
}

# vm_eject ID / vm_insert ID IMAGE [ro]: take a slot's medium out, or put an image file of the host in.
vm_eject() {
  qmp "{\"execute\":\"eject\",\"arguments\":{\"id\":\"$(vm_device "$1" medium)\",\"force\":true}}" >/dev/null
}
vm_insert() {
  local mode=read-write
  [ "${3:-}" = ro ] && mode=read-only
  qmp "{\"execute\":\"blockdev-change-medium\",\"arguments\":{\"id\":\"$(vm_device "$1" medium)\",\
\"filename\":\"$2\",\"format\":\"raw\",\"read-only-mode\":\"$mode\"}}" >/dev/null
}

# vm_unplug ID / vm_plug ID: pull a reader (--usb or --reader ID) out of its port and put it back.
vm_unplug() {
  qmp "{\"execute\":\"device_del\",\"arguments\":{\"id\":\"$1\"}}" >/dev/null || return 1
  wait_for 10 grep -q "\"DEVICE_DELETED\".*\"device\": *\"$1\"" "$VM_WORK/qmp-events.log"
}
vm_plug() {
  local n i props
  n=$(jq --arg id "$1" '.[$id].plug | length' "$VM_WORK/devices.json")
  : >"$VM_WORK/qmp-events.log"
  for ((i = 0; i < n; i++)); do
    props=$(jq -c --arg id "$1" --argjson i "$i" '.[$id].plug[$i]' "$VM_WORK/devices.json")
    qmp "{\"execute\":\"device_add\",\"arguments\":$props}" >/dev/null || return 1
  done
  # A hot-plugged multi-slot reader waits for all its units before it shows itself to the host.
  if [ "$(jq -r --arg id "$1" '.[$id].plug[0].driver' "$VM_WORK/devices.json")" = usb-bot ]; then
    qmp "{\"execute\":\"qom-set\",\"arguments\":{\"path\":\"/machine/peripheral/$1\",\"property\":\"attached\",\"value\":true}}" >/dev/null
  fi
}

# vm_trace EVENT on|off: switch a QEMU trace event (the harness's --trace names the log file).
vm_trace() {
  local state=false
  [ "$2" = on ] && state=true
  qmp "{\"execute\":\"trace-event-set-state\",\"arguments\":{\"name\":\"$1\",\"enable\":$state}}" >/dev/null
}

# vm_letter LINKS DEVICE: the drive letter the card service gave the card in DEVICE, from the links it
# publishes in the folder LINKS.
vm_letter() {
  local link
  for link in "$1"/?:; do
    [ "$(readlink "$link")" = "$2" ] && { basename "$link" : | tr a-z A-Z; return 0; }
  done
  return 1
}

# vm_partition DEVICE: the node of its first partition (sdb1, mmcblk0p1).
vm_partition() { case $1 in *[0-9]) echo "${1}p1" ;; *) echo "${1}1" ;; esac; }

# vm_partition_within DEVICE BYTES: once the first partition of the freshly formatted DEVICE has
# appeared, its node and the sector after its end; fails the run when it ends past byte BYTES (what a
# fake card keeps). Call as found=$(vm_partition_within ...) || exit 1.
vm_partition_within() {
  local part name start sectors
  part=$(vm_partition "$1")
  wait_for 10 test -b "$part" || fail "$1: no partition $part after the format"
  name=$(basename "$part")
  start=$(cat "/sys/class/block/$name/start")
  sectors=$(cat "/sys/class/block/$name/size")
  [ $(((start + sectors) * 512)) -le "$2" ] ||
    fail "$part ends at byte $(((start + sectors) * 512)), past the $2 the card keeps"
  echo "$part $((start + sectors))"
}

# vm_vfat_round_trip PARTITION MOUNTPOINT: the guest's vfat driver mounts the partition, a file written
# there reads back after the page cache is dropped; the partition stays mounted read-only.
vm_vfat_round_trip() {
  local part=$1 mnt=$2
  mount -t vfat "$part" "$mnt" || fail "$part: the vfat driver does not mount it"
  echo "written in the guest" >"$mnt/HELLO.TXT" || fail "$part: cannot write a file"
  umount "$mnt"
  echo 3 >/proc/sys/vm/drop_caches
  mount -t vfat -o ro "$part" "$mnt" || fail "$part: not mounted a second time"
  [ "$(cat "$mnt/HELLO.TXT")" = "written in the guest" ] || fail "$part: the file did not read back"
}

# vm_fat_partition DEVICE FATTYPE: the node of the card's first partition once it has appeared, after
# fsck.fat -n found it clean and blkid read it as FATTYPE (FAT16, FAT32); fails the run otherwise.
vm_fat_partition() {
  local part
  part=$(vm_partition "$1")
  wait_for 10 test -b "$part" || fail "$1: no partition $part after the format"
  fsck.fat -n "$part" >"$VM_WORK/fsck.txt" 2>&1 || { cat "$VM_WORK/fsck.txt" >&2; fail "$part: fsck.fat found errors"; }
  [ "$(blkid -p -o value -s VERSION "$part")" = "$2" ] || fail "$part is not $2: $(blkid -p "$part")"
  echo "$part"
}

# vm_dbus_session SCRIPT ARGS...: the calling script again, with its arguments, inside a session bus
# of its own (dbus-run-session), the card service's folders in the guest's tmpfs; returns at once
# when already inside. Call it first thing: vm_dbus_session "$0" "$@".
vm_dbus_session() {
  [ "${VM_IN_SESSION:-}" = 1 ] && return 0
  export XDG_RUNTIME_DIR=/tmp/runtime XDG_DATA_HOME=/tmp/data VM_IN_SESSION=1
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  exec dbus-run-session -- bash "$@"
}

# vm_stamp: each line of its input with the time it came first, in microseconds (bash's own clock: no
# process per line, which under TCG would cost tenths of a second).
vm_stamp() { while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME/./}" "$line"; done; }

# vm_median: the median of the numbers on its input, one a line (0 for none).
vm_median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
