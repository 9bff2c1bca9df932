#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Idle cost of the card service: PellorServer with two virtual cards and a client refreshing the card
# table every 512 ms, as the dialog does while nobody touches it. Reports the processor time of both
# over the measured window as a share of one core (target: under 1% together). With "readers" the
# service also scans this machine's own card readers (the device database) on every tick.
#
#   bench/service_idle.sh [BUILD_DIR] [SECONDS] [readers]     (defaults: build, 20, virtual cards only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-20}
readers=${3:-}
bin=$(realpath "$build/bin")
for program in PellorServer service_idle_client; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program; build the targets PellorServer and service_idle_client" >&2; exit 1; }
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/miravel" "$home/data" "$home/run"
chmod 700 "$home/run"
truncate -s 64M "$home/e.img"
truncate -s 256M "$home/f.img"
sysfs="sysfs none"
[ "$readers" = readers ] && sysfs="# the machine's own readers are scanned"
cat >"$home/config/miravel/PellorServer.conf" <<CONF
$sysfs
card E:SD:$home/e.img
card F:CF:$home/f.img
CONF

export XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run
dbus-run-session -- bash -c '
  set -euo pipefail
  bin=$1; seconds=$2
  "$bin/PellorServer" /regserver
  "$bin/service_idle_client" "$((seconds + 2))" &
  client=$!
  sleep 1
  name=$("$bin/PellorServer" --bus-name)
  pid=""
  for _ in $(seq 50); do
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | awk "/uint32/ {print \$2}")
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "PellorServer did not start" >&2; exit 1; }
  # /proc/PID/schedstat: nanoseconds on a processor, first field.
  before=$(cut -d" " -f1 /proc/$pid/schedstat)
  sleep "$seconds"
  after=$(cut -d" " -f1 /proc/$pid/schedstat)
  wait "$client"
  awk -v ns=$((after - before)) -v s="$seconds" "BEGIN { printf \"server: %.4f s processor time in %d s = %.3f%% of one core\n\", ns / 1e9, s, 100 * ns / 1e9 / s }"
' bash "$bin" "$seconds" 2>&1 | grep -v "fd limit"
