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
    size="$3" real="$4" kind="$2" store="$5/$1.store" || return 1
  # The server writes its pid file (and opens its socket) after the starting process has returned:
  # under load that can take a moment, so both are waited for, within 10 s.
  local tries
  for ((tries = 0; tries < 200; ++tries)); do
    [ -s "$5/$1.pid" ] && [ -S "$5/$1.sock" ] && break
    sleep 0.05
  done
  if ! [ -s "$5/$1.pid" ] || ! [ -S "$5/$1.sock" ]; then
    echo "nbdkit did not start the card $1 within 10 s" >&2
    return 1
  fi
  nbd_servers+=("$(cat "$5/$1.pid")")
}
