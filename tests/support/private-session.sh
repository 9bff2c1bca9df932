#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by a test script that needs a session bus of its own: `private_session "$@"` runs the
# script again under dbus-run-session and exits with its status; inside, it returns at once. The
# session's folders are in a fresh temporary folder, $MIRAVEL_SESSION_WORK, removed afterwards:
# XDG_RUNTIME_DIR ($work/run, owner only), XDG_DATA_HOME ($work/data), XDG_DATA_DIRS ($work/system,
# the bus's system-wide services), XDG_CONFIG_HOME ($work/config, where PellorServer.conf watches no
# card readers). They are set before the bus starts, since the bus reads its service folders from
# its own environment.
private_session() {
  [ -n "${MIRAVEL_SESSION_WORK:-}" ] && return 0
  local work rc=0
  work="$(mktemp -d /tmp/miravel-session-XXXXXX)"
  mkdir -m 700 "$work/run"
  mkdir -p "$work/data" "$work/system" "$work/config/miravel"
  echo "sysfs none" >"$work/config/miravel/PellorServer.conf"
  MIRAVEL_SESSION_WORK="$work" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" \
    XDG_DATA_DIRS="$work/system" XDG_CONFIG_HOME="$work/config" dbus-run-session -- bash "$0" "$@" || rc=$?
  rm -rf "$work"
  exit "$rc"
}
