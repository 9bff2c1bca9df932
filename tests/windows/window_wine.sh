#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# miravel.exe under Wine on its own Xvfb display with openbox as the window manager (no Wine virtual
# desktop, so that xdotool's keystrokes reach the program), driven by the keyboard in English and in
# Chinese:
#   - without a card-reader service the program says so in a box of its own, then opens the main
#     dialog with an empty list; Tab reaches the FreeDos box in the template's order and Space
#     toggles it; Enter (Start) answers that no card is selected;
#   - the main dialog and the About box (Alt+Space, the window menu's last item) are laid out from
#     their templates' dialog units with one pair of base units, and the screenshot of the main
#     dialog is not blank;
#   - Enter closes the About box and gives the keyboard back to the main dialog; Esc closes it and
#     the program ends without an error.
# Screenshots are kept in ARTIFACT_DIR.
# Usage: window_wine.sh WINE_RUN... MIRAVEL_EXE ARTIFACT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/require-tools.sh"
require_tools Xvfb openbox xdotool xprop xwininfo import convert compare
args=("$@")
n=${#args[@]}
[ "$n" -ge 3 ] || { echo "usage: $0 WINE_RUN... MIRAVEL_EXE ARTIFACT_DIR" >&2; exit 2; }
wine_run=("${args[@]:0:n-2}")
exe=${args[n-2]}
artifacts=${args[n-1]}
mkdir -p "$artifacts"
fail() {
  echo "FAIL: $*" >&2
  tail -n 20 "$artifacts"/miravel-*.log >&2 2>/dev/null || true
  exit 1
}
# xdotool reads window names in the locale's encoding: a UTF-8 one, for the Chinese titles.
export LC_ALL=C.UTF-8
unset LANGUAGE LC_MESSAGES

work=$(mktemp -d /tmp/miravel-window-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# The program alone in a folder of its own: with no PellorServer.exe beside it, its registration run
# has nothing to start, so no service can be registered and the box below is the one to expect
# (the test's Wine prefix is its own as well, with no registration from another test).
mkdir "$work/app"
cp "$exe" "$work/app/miravel.exe"
exe=$work/app/miravel.exe
# A new prefix takes Wine a minute or more to make on a busy machine: made before any wait below.
"${wine_run[@]}" --prepare || fail "no Wine prefix"

# Xvfb picks a free display itself, so that tests running together never share one.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
read -r -t 20 number <"$work/display" || fail "Xvfb did not start"
export DISPLAY=:$number
# openbox without key bindings of its own: Alt+Space is the program's window menu, not openbox's.
cat >"$work/openbox.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc"><keyboard></keyboard></openbox_config>
XML
openbox --config-file "$work/openbox.xml" >"$work/openbox.log" 2>&1 &
pids+=($!)

# visible_windows NAME: the visible windows of that name. Compared by their UTF-8 name
# (_NET_WM_NAME, which getwindowname reads): Wine's WM_NAME, which search --name reads, has
# question marks for the Chinese characters.
visible_windows() {
  local window
  for window in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$1" ] && echo "$window"
  done
  return 0
}
# wait_count NAME COUNT SECONDS: waits until exactly COUNT such windows are visible.
wait_count() {
  local deadline=$((SECONDS + $3))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(visible_windows "$1" | grep -c .)" -eq "$2" ] && return 0
    sleep 0.3
  done
  return 1
}
# Keystrokes go to the window that has the keyboard, as a user's would.
press() {
  sleep 0.5
  xdotool key "$@"
}
# geometry WINDOW FIELD: the client area's size and place on the screen (frame excluded).
geometry() {
  xwininfo -id "$1" | sed -n "s/^ *$2: *//p"
}
# The dialog manager's conversion: units * base / 4 across, units * base / 8 down, rounded.
pixels() { echo $((($1 * $2 + $3 / 2) / $3)); }

# check_language LANG TITLE NAME
check_language() {
  local lang=$1 title=$2 name=$3
  LANG=$lang LC_ALL=$lang "${wine_run[@]}" "$exe" >"$artifacts/miravel-$name.log" 2>&1 &
  local app=$!
  pids+=("$app")

  # No service here: the program tells so before its dialog opens (a box of its own, captioned
  # "Error" as the system captions a box that names none).
  wait_count "Error" 1 120 || fail "$name: no box saying the service cannot be reached"
  [ -z "$(visible_windows "$title")" ] || fail "$name: the dialog was on screen before the box was answered"
  press Return
  wait_count "Error" 0 30 || fail "$name: Enter did not answer the box"

  wait_count "$title" 1 30 || fail "$name: no dialog titled '$title'"
  local main
  main=$(visible_windows "$title")
  # As a user clicks a window before typing into it (under load openbox may not have focused it yet).
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  [ "$(xprop -id "$main" _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//')" = "$title" ] ||
    fail "$name: the window manager was given another title than '$title'"

  # 164 x 232 dialog units: the base units are what the sizes say, and must be a font's (the
  # rounding of both sizes must come out exact with them).
  local width height baseX baseY
  width=$(geometry "$main" Width)
  height=$(geometry "$main" Height)
  baseX=$(((width * 4 + 82) / 164))
  baseY=$(((height * 8 + 116) / 232))
  [ "$(pixels 164 "$baseX" 4)" -eq "$width" ] && [ "$(pixels 232 "$baseY" 8)" -eq "$height" ] ||
    fail "$name: dialog of ${width}x$height is not 164x232 dialog units of any base units"
  [ "$baseX" -ge 5 ] && [ "$baseX" -le 12 ] && [ "$baseY" -ge 11 ] && [ "$baseY" -le 24 ] ||
    fail "$name: base units ${baseX}x$baseY are not those of an 8-point font"

  local x y
  x=$(geometry "$main" "Absolute upper-left X")
  y=$(geometry "$main" "Absolute upper-left Y")
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "${width}x${height}+$x+$y" +repage "$artifacts/window-$name.png"
  local colours spread
  colours=$(convert "$artifacts/window-$name.png" -format %k info:)
  spread=$(convert "$artifacts/window-$name.png" -colorspace Gray -format '%[fx:int(1000*standard_deviation)]' info:)
  [ "$colours" -ge 8 ] && [ "$spread" -ge 20 ] ||
    fail "$name: the dialog looks blank ($colours colours, spread $spread/1000)"

  # Tab order: the list, the label field, Start, Cancel, then the FreeDos box, which Space toggles.
  local box="$(pixels 60 "$baseX" 4)x$(pixels 10 "$baseY" 8)+$((x + $(pixels 16 "$baseX" 4)))+$((y + $(pixels 92 "$baseY" 8)))"
  convert "$work/screen.png" -crop "$box" +repage "$work/box-before.png"
  press Tab Tab Tab Tab space
  # Looks again until the box is drawn changed, for at most 15 s.
  local changed deadline=$((SECONDS + 15))
  while :; do
    import -window root "$work/screen.png"
    convert "$work/screen.png" -crop "$box" +repage "$work/box-after.png"
    changed=$(compare -metric AE "$work/box-before.png" "$work/box-after.png" null: 2>&1 || true)
    [ "${changed%% *}" -ge 10 ] 2>/dev/null && break
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.3
  done
  [ "${changed%% *}" -ge 10 ] 2>/dev/null || fail "$name: Tab Tab Tab Tab Space did not toggle the FreeDos box ($changed pixels changed)"

  # Enter is Start, the default button, wherever the focus is; with no card it answers so in a box
  # over the dialog.
  press Return
  wait_count "$title" 2 30 || fail "$name: Enter (Start) with no card gave no box"
  press Return
  wait_count "$title" 1 30 || fail "$name: Enter did not answer the no-card box"

  # The window menu from the keyboard: its last item is the About box.
  press alt+space
  press Up
  press Return
  wait_count "About Miravel" 1 30 || fail "$name: Alt+Space, Up, Enter did not open the About box"
  local about
  about=$(visible_windows "About Miravel")
  [ "$(geometry "$about" Width)" -eq "$(pixels 250 "$baseX" 4)" ] &&
    [ "$(geometry "$about" Height)" -eq "$(pixels 58 "$baseY" 8)" ] ||
    fail "$name: the About box is not 250x58 dialog units of the main dialog's base units"
  press Return
  wait_count "About Miravel" 0 30 || fail "$name: Enter did not close the About box"

  # The main dialog has the keyboard again: Esc is Cancel, which closes it and ends the program.
  press Escape
  local deadline=$((SECONDS + 20))
  while kill -0 "$app" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.3; done
  kill -0 "$app" 2>/dev/null && fail "$name: Esc did not close the dialog"
  wait "$app" || fail "$name: the program ended with an error"
  echo "$name: '$title' ${width}x$height (base units ${baseX}x$baseY), no-card box, About box, closed by Esc"
}

check_language C.UTF-8 "Format as Start Disk:" en
check_language zh_CN.UTF-8 "格式化开机片:" zh
echo PASS
