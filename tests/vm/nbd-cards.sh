# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the hosts' scripts that put fake cards into the guest: nbd_card ID KIND SIZE REAL DIR
# starts nbdkit serving the card of tests/vm/fake_card.py on DIR/ID.sock (its data in DIR/ID.store);
# every server started is stopped when the script exits.
nbd_servers=()
nbd_stop_servers() {
  local pid
  for pid in "${nbd_servers[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap nbd_stop_servers EXIT

nbd_card() {
  nbdkit -U "$5/$1.sock" -P "$5/$1.pid" python "$(dirname "${BASH_SOURCE[0]}")/fake_card.py" \
    size="$3" real="$4" kind="$2" store="$5/$1.store"
  # The server writes its pid file once it runs in the background, which may be after nbdkit returned.
  local tries=0
  while [ ! -s "$5/$1.pid" ] && [ "$tries" -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  nbd_servers+=("$(cat "$5/$1.pid")")
}
