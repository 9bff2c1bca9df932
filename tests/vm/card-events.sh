# SPDX-License-Identifier: GPL-3.0-or-later
# Card changes as a polling client of the card service sees them (source after "$VM_LIB", inside the
# D-Bus session that runs the service). card_watch_start BIN_DIR starts tests/vm/CardWatchClient.cpp;
# card_event NAME LETTER EXPECT COMMAND... runs COMMAND (a change of the medium through QMP), waits up
# to 15 s for the client to print "LETTER EXPECT" and prints how long after COMMAND returned it did.
# Only a hang fails: the latency is printed, and bench/run_vm_card_events_bench.sh measures it.

card_watch_start() {
  watch_log=$VM_WORK/card-watch.log
  : >"$watch_log"
  "$1/card_watch_client" 600 >"$watch_log" 2>&1 &
  watch_pid=$!
  wait_for 30 grep -q '^ready$' "$watch_log" || fail "the card-watch client did not start: $(cat "$watch_log")"
}

card_watch_stop() {
  kill "$watch_pid" 2>/dev/null
  wait "$watch_pid" 2>/dev/null
  return 0
}

# The wait uses shell builtins only: under TCG every process start costs a few tenths of a second of
# the guest's only processor, which a waiter polling with tail and grep would take from the service and
# the client it measures. read -t on a FIFO held open both ways is the pause.
card_event() {
  local name=$1 letter=$2 want=$3 from t0 deadline seen= line re lines
  shift 3
  [ -n "${card_pause:-}" ] || { mkfifo /tmp/card-events.pause && exec {card_pause}<>/tmp/card-events.pause; } ||
    fail "no pause FIFO"
  mapfile -t lines <"$watch_log"
  from=${#lines[@]}
  re="^[0-9]+ ([0-9]+) $letter $want( |\$)"
  "$@" || fail "$name: $* failed"
  t0=${EPOCHREALTIME/./}  # microseconds; no process start between the change and the stamp
  deadline=$(( t0 + 15000000 ))
  while :; do
    mapfile -t -s "$from" lines <"$watch_log"
    for line in "${lines[@]}"; do
      [[ $line =~ $re ]] && { seen=${BASH_REMATCH[1]}; break 2; }
    done
    (( ${EPOCHREALTIME/./} < deadline )) ||
      fail "$name: the service did not report $letter: $want within 15 s: ${lines[*]}"
    read -r -t 0.05 -u "$card_pause" _
  done
  local ms=$(( (seen / 1000 - t0) / 1000 ))
  echo "  $name: $letter: $want seen after $ms ms"
  card_latencies+=("$name $ms")
}
