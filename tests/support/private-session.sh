#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by a test script that needs a session bus of its own: `private_session "$@"` runs the
# script again under dbus-run-session and exits with its status; inside, it returns at once. The
# session's folders are in a fresh temporary folder, $MIRAVEL_SESSION_WORK, removed afterwards:
# XDG_RUNTIME_DIR ($work/run, owner only), XDG_DATA_HOME ($work/data), XDG_DATA_DIRS ($work/system,
# the bus's system-wide services), XDG_CONFIG_HOME ($work/config, where PellorServer.conf watches no
# card readers). They are set before the bus starts, since the bus reads its service folders from
# its own environment.
# `private_session_with_mounts "$@"` does the same in a private mount namespace (unshare -m, or -rm
# where only a user namespace may be made), for a script that mounts file systems: its mounts end
# with it. Without a namespace the script fails in CI and is skipped elsewhere.
private_session() {
  run_in_private_session "" "$@"
}

private_session_with_mounts() {
  [ -n "${MIRAVEL_SESSION_WORK:-}" ] && return 0
  local flags=-m
  if ! unshare -m true 2>/dev/null; then
    flags=-rm
    if ! unshare -rm true 2>/dev/null; then
      [ "${CI:-}" = true ] && { echo "FAIL: no private mount namespace (unshare -m)" >&2; exit 1; }
      echo "SKIP: no private mount namespace (unshare -m)"
      exit 77
    fi
  fi
  run_in_private_session "unshare $flags --" "$@"
}

# run_in_private_session WRAPPER ARGS...: WRAPPER (a command and its options, or nothing) runs the bus.
run_in_private_session() {
  [ -n "${MIRAVEL_SESSION_WORK:-}" ] && return 0
  local wrapper=$1 work rc=0
  shift
  work="$(mktemp -d /tmp/miravel-session-XXXXXX)"
  mkdir -m 700 "$work/run"
  mkdir -p "$work/data" "$work/system" "$work/config/miravel"
  echo "sysfs none" >"$work/config/miravel/PellorServer.conf"
  # shellcheck disable=SC2086 # the wrapper is a command and its options
  MIRAVEL_SESSION_WORK="$work" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" \
    XDG_DATA_DIRS="$work/system" XDG_CONFIG_HOME="$work/config" $wrapper dbus-run-session -- bash "$0" "$@" || rc=$?
  rm -rf "$work"
  exit "$rc"
}
