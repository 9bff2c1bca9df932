#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program in a real window in English and in Chinese: found by its title with xdotool, a
# screenshot of each kept in ARTIFACT_DIR, and Cancel (Esc) closing it.
#   window_e2e.sh BIN_DIR ARTIFACT_DIR   (run under xvfb-run and dbus-run-session)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_common.sh"

setup_layout "$1" "$2"
truncate -s 1G "$work/card.img"
start_service --card "E:SD:$work/card.img"

# language LANG-VALUE TITLE-WITH-CARD NAME
check_language() {
  local lang=$1 title=$2 name=$3
  unset LANGUAGE LC_ALL LC_MESSAGES
  LANG=$lang "$app/miravel" E: >"$work/miravel-$name.log" 2>&1 &
  pid=$!
  local main
  main=$(wait_window "^$title$" 15) || fail "$name: no window titled '$title'"
  shot "$artifacts/window-$name.png"
  press "$main" Escape
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "$name: Cancel did not close the window"
  wait "$pid" || fail "$name: the program ended with an error"
  wait_gone "^$title$" 5 || fail "$name: the window stayed"
  echo "$name: window '$title' shown and closed"
}

check_language C.UTF-8 'Format as Start Disk: SD ' en
check_language zh_CN.UTF-8 '格式化开机片: SD ' zh

kill "$service_pid" 2>/dev/null || true
wait "$service_pid" 2>/dev/null || true
echo PASS
