#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# libsystemd is loaded at the first bus call, not at start. Where it cannot be loaded (here an empty
# file is mounted over it in a private mount namespace) the bus calls fail as the library's own do:
# --list says the service cannot be reached and ends with failure, and the format of an image, which
# needs no bus, still makes a card mtools reads with its label.
# Usage: without_systemd_e2e.sh MIRAVEL_FORMAT
set -euo pipefail
fmt="$1"
# shellcheck source=../../../tests/support/require-tools.sh
source "$(dirname "$0")/../../../tests/support/require-tools.sh"
# shellcheck source=../../../tests/support/private-session.sh
source "$(dirname "$0")/../../../tests/support/private-session.sh"
require_tools unshare ldconfig sfdisk minfo dbus-run-session
# A session bus of its own, started before the library is hidden, in a mount namespace of its own.
private_session_with_mounts "$@"

work="$MIRAVEL_SESSION_WORK"
fail() { echo "FAIL: $*" >&2; [ -f "$work/out.txt" ] && cat "$work/out.txt" >&2; exit 1; }
# awk reads the whole list: leaving early would end ldconfig with SIGPIPE, which pipefail turns into
# a silent exit of this script.
library="$(ldconfig -p | awk '/libsystemd\.so\.0 .*x86-64/ && !found { print $NF; found = 1 }')"
[ -n "$library" ] || fail "libsystemd.so.0 is not in the loader's cache"
: >"$work/empty"
mount --bind "$work/empty" "$library" || fail "cannot hide $library"
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8

if "$fmt" --list >"$work/out.txt" 2>&1; then fail "--list succeeded without libsystemd"; fi
grep -q "the card-reader service cannot be reached" "$work/out.txt" || fail "--list does not say the service cannot be reached"

truncate -s 64M "$work/card.img"
"$fmt" --yes --label NOBUS "$work/card.img" >"$work/out.txt" 2>&1 || fail "the format of an image failed"
grep -q "^Format Successfully.$" "$work/out.txt" || fail "no success text"
start="$(sfdisk --dump "$work/card.img" | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -1)"
[ -n "$start" ] || fail "no partition on the card"
minfo -i "$work/card.img@@$((start * 512))" :: >"$work/out.txt" 2>&1 || fail "mtools cannot read the card"
grep -q "disk label=\"NOBUS " "$work/out.txt" || fail "the card does not carry its label"
echo "PASS"
