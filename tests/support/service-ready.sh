#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced. `wait_for_service SERVER PID [LOG]` returns once the card service started as PID owns its
# name on the session bus, and fails when it ended first (printing LOG) or took over 10 s. Asking the
# service itself instead would have the bus start another one.
wait_for_service() {
  local server=$1 pid=$2 log=${3:-} name
  name=$("$server" --bus-name)
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$name" 2>/dev/null | grep -q 'boolean true' && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      [ -z "$log" ] || cat "$log" >&2
      echo "FAIL: the card service ended before it owned its name" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "FAIL: the card service did not own its name within 10 s" >&2
  return 1
}
