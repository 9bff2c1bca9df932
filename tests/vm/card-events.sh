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

# The first line after line FROM of the client's log that reports LETTER with EXPECT.
_card_seen() {
  tail -n +"$(( $1 + 1 ))" "$watch_log" | grep -m1 -E "^[0-9]+ [0-9]+ $2 $3( |$)"
}

card_event() {
  local name=$1 letter=$2 want=$3 from t0 line ms
  shift 3
  from=$(wc -l <"$watch_log")
  "$@" || fail "$name: $* failed"
  t0=${EPOCHREALTIME/./}  # microseconds; no process start between the change and the stamp
  wait_for 15 _card_seen "$from" "$letter" "$want" >/dev/null ||
    fail "$name: the service did not report $letter: $want within 15 s: $(tail -n +"$((from + 1))" "$watch_log")"
  line=$(_card_seen "$from" "$letter" "$want")
  set -- $line
  ms=$(( ($2 / 1000 - t0) / 1000 ))
  echo "  $name: $letter: $want seen after $ms ms"
  card_latencies+=("$name $ms")
}
