#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/apt-mirror.sh over fixture configurations: one-line and deb822 sources, options, comments,
# disabled stanzas, other suites and file names that apt ignores, and none at all.
set -euo pipefail
mirror="$(dirname "$0")/../scripts/apt-mirror.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Each case: its name, then files as "NAME<TAB>CONTENTS" (\n in CONTENTS is a line break), then the
# mirror expected ("" when there is none).
check() {
    local name="$1" want="$2"; shift 2
    local etc="$work/$name"
    mkdir -p "$etc/sources.list.d"
    local entry file
    for entry in "$@"; do
        file="${entry%%	*}"
        printf '%b' "${entry#*	}" >"$etc/$file"
    done
    local got rc=0
    got=$(bash "$mirror" bookworm "$etc" 2>"$work/err.txt") || rc=$?
    if [ -z "$want" ]; then
        [ "$rc" -eq 1 ] || fail "$name: exit $rc, mirror '$got'"
        grep -qF "names no deb source for bookworm" "$work/err.txt" || { cat "$work/err.txt"; fail "$name: no plain message"; }
    else
        [ "$rc" -eq 0 ] || { cat "$work/err.txt"; fail "$name: exit $rc"; }
        [ "$got" = "$want" ] || fail "$name: '$got', not '$want'"
    fi
    echo "ok: $name"
}

check "one-line" "http://mirror.example/debian" \
  "sources.list	# deb http://old.example/debian bookworm main\ndeb http://mirror.example/debian bookworm main\ndeb http://mirror.example/debian-security bookworm-security main\n"
check "one-line with options" "https://m.example/debian/" \
  "sources.list	deb-src http://src.example/debian bookworm main\ndeb [arch=amd64 signed-by=/k.gpg] https://m.example/debian/ bookworm main contrib\n"
check "security and updates only" "" \
  "sources.list	deb http://s.example/debian-security bookworm-security main\ndeb http://u.example/debian bookworm-updates main\n"
check "deb822" "http://deb822.example/debian" \
  "sources.list.d/debian.sources	Types: deb\n# http://snapshot.example/archive/debian\nURIs: http://deb822.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\n\nTypes: deb\nURIs: http://deb822.example/debian-security\nSuites: bookworm-security\nComponents: main\n"
check "deb822 disabled, source-only and folded" "http://second.example/debian" \
  "sources.list.d/a.sources	Enabled: no\nTypes: deb\nURIs: http://off.example/debian\nSuites: bookworm\n\nTypes: deb-src\nURIs: http://src.example/debian\nSuites: bookworm\n" \
  "sources.list.d/b.sources	Types: deb deb-src\nURIs:\n http://second.example/debian\n http://third.example/debian\nSuites: bookworm\nComponents: main\n"
check "sources.list before sources.list.d" "http://list.example/debian" \
  "sources.list	deb http://list.example/debian bookworm main\n" \
  "sources.list.d/debian.sources	Types: deb\nURIs: http://deb822.example/debian\nSuites: bookworm\n"
check "ignored file names" "" \
  "sources.list.d/old.list.disabled	deb http://x.example/debian bookworm main\n" \
  "sources.list.d/old.sources.save	Types: deb\nURIs: http://y.example/debian\nSuites: bookworm\n"
check "none" ""
