#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the Debian mirror that apt on this machine takes SUITE's packages from: the first deb
# source for exactly that suite, in the order apt reads its configuration (sources.list, then the
# files of sources.list.d by name: one-line *.list and deb822 *.sources; commented lines, disabled
# stanzas and other file names do not count). Says so and exits 1 when apt names none: the project
# has no mirror address of its own.
# Usage: apt-mirror.sh [SUITE [APT_CONFIG_FOLDER]]   (bookworm and /etc/apt by default)
set -euo pipefail
suite=${1:-bookworm}
etc=${2:-/etc/apt}

one_line() {  # FILE: the URIs of its "deb" lines for the suite
    awk -v suite="$suite" '
        { sub(/#.*/, "") }
        $1 != "deb" { next }
        {
            i = 2
            if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }   # [options]
            if (i + 1 <= NF && $(i + 1) == suite) print $i
        }' "$1"
}

deb822() {  # FILE: the URIs of its enabled stanzas of type deb for the suite
    awk -v suite="$suite" '
        function flush(   n, u, i) {
            if (enabled != "no" && (" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ")) {
                n = split(uris, u, /[ \t]+/)
                for (i = 1; i <= n; i++) if (u[i] != "") print u[i]
            }
            types = uris = suites = enabled = last = ""
        }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]/ { if (last == "uris") uris = uris " " $0; next }   # a folded line
        {
            colon = index($0, ":")
            key = tolower(substr($0, 1, colon - 1)); val = substr($0, colon + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", val)
            if (key == "types") types = val
            else if (key == "uris") uris = val
            else if (key == "suites") suites = val
            else if (key == "enabled") enabled = tolower(val)
            last = key
        }
        END { flush() }' "$1"
}

found=""
files=()
[ -f "$etc/sources.list" ] && files+=("$etc/sources.list")
if [ -d "$etc/sources.list.d" ]; then
    while IFS= read -r -d '' file; do files+=("$file"); done < <(
        find "$etc/sources.list.d" -maxdepth 1 -type f \( -name '*.list' -o -name '*.sources' \) -print0 | LC_ALL=C sort -z)
fi
for file in "${files[@]}"; do
    case "$file" in
    *.sources) found=$(deb822 "$file" | head -n 1) ;;
    *) found=$(one_line "$file" | head -n 1) ;;
    esac
    [ -n "$found" ] && break
done
if [ -z "$found" ]; then
    echo "apt-mirror: apt's configuration ($etc/sources.list, $etc/sources.list.d/*.list and *.sources) names no deb source for $suite; add the mirror to use there" >&2
    exit 1
fi
echo "$found"
