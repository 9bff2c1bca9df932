#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# miravel --help and --version answer on the terminal with no display at all, in the UI language;
# anything else still needs a display.
# Usage: information_options.sh MIRAVEL VERSION
set -euo pipefail
miravel="$1"
version="$2"
out="$(mktemp)"; err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
fail() { echo "FAIL: $*" >&2; echo "--- stdout"; cat "$out"; echo "--- stderr"; cat "$err"; exit 1; }
run() {  # run LANG ARGS...: the program without any display
  local lang="$1"; shift
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u MIRAVEL_HEADLESS LANG="$lang" \
    timeout 20 "$miravel" "$@" >"$out" 2>"$err"
  rc=$?
  set -e
}

cases=(
  "C.UTF-8|--help|Usage: miravel [DRIVE:]"
  "C.UTF-8|-h|  --version      show the version and exit"
  "C.UTF-8|E: --help|Usage: miravel [DRIVE:]"
  "zh_CN.UTF-8|--help|用法：miravel [盘符:]"
  "C.UTF-8|--version|miravel $version"
  "zh_CN.UTF-8|--version|miravel $version"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r lang args want <<<"$entry"
  # shellcheck disable=SC2086  # the arguments are words
  run "$lang" $args
  [ "$rc" -eq 0 ] || fail "$args ($lang): exit status $rc"
  grep -qF -- "$want" "$out" || fail "$args ($lang): no '$want'"
  [ ! -s "$err" ] || fail "$args ($lang): wrote to stderr"
  echo "ok: $args ($lang)"
done

# An option after -- is no option; and without one, the window still needs a display.
for args in "-- --help" "E:"; do
  # shellcheck disable=SC2086
  run C.UTF-8 $args
  [ "$rc" -ne 0 ] || fail "$args: started without a display"
  grep -q "cannot open the display" "$err" || fail "$args: no word about the display"
  echo "ok: $args needs a display"
done
