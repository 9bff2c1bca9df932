#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on its own Xvfb display and its own session bus. Xvfb picks a free display number
# itself (-displayfd), so tests that run at the same time never share or fight over one.
#   with_display.sh COMMAND ARGS...
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
# -noreset: by default the server resets when its last client leaves, and a program started in that
# moment cannot open the display (one program closes, the next opens, as these tests do).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- "$@"
