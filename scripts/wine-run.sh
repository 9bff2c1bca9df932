#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program under Wine in a prefix of its own, made once (CTest's emulator for the
# Windows build, and the Windows tests' way to start the programs).
#
#   MIRAVEL_WINEPREFIX  the prefix (default: build-win/wineprefix beside this checkout)
#   wine-run.sh --prepare   only makes the prefix (the guest tests copy it into the guest)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${MIRAVEL_WINEPREFIX:-$here/build-win/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}  # no Mono or Gecko installer dialogs
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

mkdir -p "$(dirname "$WINEPREFIX")"
# wineboot makes the prefix once; several tests starting together wait for the first.
(
  flock 9
  if [ ! -f "$WINEPREFIX/.miravel-ready" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: could not make the prefix $WINEPREFIX" >&2; exit 1; }
    touch "$WINEPREFIX/.miravel-ready"
  fi
) 9>"$WINEPREFIX.lock"

[ "${1:-}" = --prepare ] && exit 0
exec "$wine" "$@"
