# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the hosts' scripts that put fake cards into the guest: nbd_card ID KIND SIZE REAL DIR
# starts nbdkit serving the card of tests/vm/fake_card.py on DIR/ID.sock (its data in DIR/ID.store),
# nbd_serve ID DIR ARGS... any other nbdkit card; every server started is stopped when the script exits,
# and the fake cards' data is removed then (a run of the capacity cards leaves gigabytes otherwise).
nbd_servers=()
nbd_stores=()
nbd_stop_servers() {
  local pid
  for pid in "${nbd_servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -f "${nbd_stores[@]}"
}
trap nbd_stop_servers EXIT

# nbd_serve ID DIR NBDKIT-ARGS...: nbdkit serving what the arguments say on DIR/ID.sock.
nbd_serve() {
  local id=$1 dir=$2
  shift 2
  nbdkit -U "$dir/$id.sock" -P "$dir/$id.pid" "$@" || return 1
  # The server writes its pid file (and opens its socket) after the starting process has returned:
  # under load that can take a moment, so both are waited for, within 10 s.
  local tries
  for ((tries = 0; tries < 200; ++tries)); do
    [ -s "$dir/$id.pid" ] && [ -S "$dir/$id.sock" ] && break
    sleep 0.05
  done
  if ! [ -s "$dir/$id.pid" ] || ! [ -S "$dir/$id.sock" ]; then
    echo "nbdkit did not start the card $id within 10 s" >&2
    return 1
  fi
  nbd_servers+=("$(cat "$dir/$id.pid")")
}

nbd_card() {
  nbd_stores+=("$5/$1.store")
  nbd_serve "$1" "$5" python "$(dirname "${BASH_SOURCE[0]}")/fake_card.py" \
    size="$3" real="$4" kind="$2" store="$5/$1.store"
}
