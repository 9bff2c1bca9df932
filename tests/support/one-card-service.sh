#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced, inside a private session, by a test that serves one virtual card at a time with the
# PellorServer in $server: `serve IMAGE` starts the service with that card as E: and returns once
# its drive letter is published (the service owns its name by then), failing the test after 10 s;
# `stop` ends it; `end_service` ends it when one runs (for the script's exit trap). The test defines
# fail.
letters="$XDG_RUNTIME_DIR/miravel/dosdevices"
pid=
serve() {
  "$server" --card "E:SD:$1" --no-readers &
  pid=$!
  for _ in $(seq 100); do [ -L "$letters/e:" ] && return 0; sleep 0.1; done
  fail "no drive letter published for $1"
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; }
end_service() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; pid=; }
}
