#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A card image whose file name holds terminal controls (ESC, BEL, CSI): wherever the name is shown
# (the warning's Device line, miravel-format --list --verbose, PellorServer --list), each control
# byte is shown as '?' and none reaches the terminal.
# Usage: control_bytes_e2e.sh MIRAVEL_FORMAT PELLOR_SERVER
set -euo pipefail
fmt="$1"
server="$2"

# shellcheck source=../../../tests/support/private-session.sh
source "$(dirname "$0")/../../../tests/support/private-session.sh"
private_session "$@"
# shellcheck source=../../../tests/support/one-card-service.sh
source "$(dirname "$0")/../../../tests/support/one-card-service.sh"

work="$MIRAVEL_SESSION_WORK"
trap 'end_service' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset LANGUAGE LC_ALL LC_MESSAGES DISPLAY WAYLAND_DISPLAY
export LANG=C.UTF-8

name=$'card\e]2;owned\a\e[31m\xc2\x9b.img'
shown='card?]2;owned??[31m?.img'
"$fmt" --size 16M "$work/$name" >/dev/null
serve "$work/$name"

# Each place: what it is, and the command that shows the name.
places=(
  "the warning|$fmt $(printf '%q' "$work/$name")"
  "the warning through the service|$fmt E:"
  "miravel-format --list --verbose|$fmt --list --verbose"
  "PellorServer --list|$server --list"
)
for entry in "${places[@]}"; do
  IFS='|' read -r place command <<<"$entry"
  eval "$command" </dev/null >"$work/out.txt" 2>&1 || true
  if LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]\|\xc2[\x80-\x9f]' "$work/out.txt"; then
    od -c "$work/out.txt" | head -40 >&2
    fail "$place: a control byte reaches the terminal"
  fi
  grep -qF -- "$shown" "$work/out.txt" || { cat "$work/out.txt" >&2; fail "$place: the name is not shown as '$shown'"; }
  echo "ok: $place"
done
