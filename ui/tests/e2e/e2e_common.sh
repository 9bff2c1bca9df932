# SPDX-License-Identifier: GPL-3.0-or-later
# Shared steps of the window tests: a private program folder, a private bus's service, finding windows
# by title with xdotool, keys and screenshots. Sourced by the test scripts, which run under xvfb-run
# and dbus-run-session.
. "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/service-ready.sh"

# On failure: what the windows were and what the program and the service said, then a screenshot.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${work:-}" ] && [ -d "$work" ]; then
    local id
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
      echo "window $id: $(LC_ALL=C.UTF-8 xdotool getwindowname "$id" 2>/dev/null)" >&2
    done
    tail -n 20 "$work"/*.log >&2 2>/dev/null || true
    import -window root "$work/failure.png" 2>/dev/null || true
  fi
  exit 1
}

# Whatever a failed step leaves running (the program, the service) ends with the script.
cleanup() {
  local p
  for p in ${pid:-} ${service_pid:-}; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# setup_layout BIN_DIR ARTIFACT_DIR: the program and the service copied into ARTIFACT_DIR/work/app, as an
# installed program sits beside its service; the service's state (runtime folder, activation file) kept
# inside that work folder so nothing of the user's session is touched. Screenshots go to $artifacts.
setup_layout() {
  local bin=$1
  artifacts=$2
  work=$artifacts/work
  mkdir -p "$artifacts"
  rm -rf "$work"
  mkdir -p "$work/app" "$work/run" "$work/data"
  chmod 700 "$work/run"
  cp "$bin/miravel" "$bin/PellorServer" "$work/app/"
  export XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data
  export NO_AT_BRIDGE=1  # no accessibility bus on the private session bus
  app=$work/app
}

# start_service ARGS...: the card service with only the virtual cards given (no real readers).
start_service() {
  "$app/PellorServer" --no-readers "$@" >"$work/server.log" 2>&1 &
  service_pid=$!
  wait_for_service "$app/PellorServer" "$service_pid" "$work/server.log" || fail "the card service did not come up"
}

# Ids of the visible windows whose title matches the extended regular expression. Titles are read
# from _NET_WM_NAME (UTF-8) with getwindowname: where the C library lacks the UI language's locale, GTK
# sets no legacy WM_NAME, which is all that `xdotool search --name` looks at.
find_windows() {
  local pattern=$1 id name
  for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    name=$(LC_ALL=C.UTF-8 xdotool getwindowname "$id" 2>/dev/null) || continue
    if LC_ALL=C.UTF-8 grep -Eq -- "$pattern" <<<"$name"; then echo "$id"; fi
  done
}

# wait_window REGEX [SECONDS]: prints the id of the first window whose title matches.
wait_window() {
  local pattern=$1 limit=${2:-10} id
  for _ in $(seq $((limit * 10))); do
    id=$(find_windows "$pattern" | head -n1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

wait_gone() {
  local pattern=$1 limit=${2:-10}
  for _ in $(seq $((limit * 10))); do
    [ -z "$(find_windows "$pattern")" ] && return 0
    sleep 0.1
  done
  return 1
}

# press WINDOW KEY: the key to a window as the user would give it (focus, then type). The key goes
# only once the X server names the window as the focus, so it cannot land in the window before.
press() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  for _ in $(seq 100); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && break
    sleep 0.05
  done
  xdotool key --clearmodifiers "$2"
}

# shot FILE: the screen once it has stopped changing (two captures in a row alike), so that a window
# just mapped or just typed into is kept as drawn; after 50 captures the last one is kept as it is.
shot() {
  local previous="" current
  for _ in $(seq 50); do
    import -window root "$1"
    current=$(md5sum <"$1")
    [ "$current" = "$previous" ] && return 0
    previous=$current
  done
}

# partition_check IMAGE: fsck.fat -n on the first partition, cut out of the image.
partition_check() {
  local image=$1 dump start size part
  dump=$(sfdisk --dump "$image") || fail "no partition table on $image"
  echo "$dump"
  start=$(echo "$dump" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p' | head -n1)
  size=$(echo "$dump" | sed -n 's/.*size= *\([0-9]*\),.*/\1/p' | head -n1)
  part=$image.partition
  rm -f "$part"
  dd if="$image" of="$part" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) count=$((size * 512)) \
    conv=sparse status=none
  fsck.fat -n "$part" || fail "fsck.fat found errors on $image"
  offset=$((start * 512))
  rm -f "$part"
}

# close_program: Esc on the main window (its title starts with $title) ends the program, which
# exits cleanly; stop_service ends the card service.
close_program() {
  local main
  main=$(wait_window "^$title" 5) || fail "no main window to close"
  press "$main" Escape
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "Cancel did not close the program"
  wait "$pid" || fail "the program ended with an error"
}

stop_service() {
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
}
