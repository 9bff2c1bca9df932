#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A manual page against its program: every option the program's usage text names is described on
# the page, the usage's forms are in its synopsis, and groff formats the page without a warning.
# Usage: ManPageTest.sh PAGE PROGRAM
set -euo pipefail
export LC_ALL=C.UTF-8
page=$1 program=$2
failures=0

options=$("$program" --help | grep -oE '(^|[ ,[|])(--?[a-z][a-z-]*|/[a-z]+server)' | tr -d ' ,[|' | sort -u)
[ -n "$options" ] || { echo "FAIL: no options read from $program --help"; exit 1; }
# On the page a hyphen is written \- .
text=$(sed 's/\\-/-/g' "$page")
for option in $options; do
    if ! grep -qe "$option" <<<"$text"; then
        echo "FAIL: $(basename "$page") does not describe $option"
        failures=$((failures + 1))
    fi
done

# The usage's forms (its lines up to the first empty one) are the page's synopsis: each option of
# them, and a list of several drives, is there too.
usage=$("$program" --help | sed '/^$/q')
synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$page" | sed 's/\\-/-/g')
for option in $(grep -oE '(^|[ ,[|])(--?[a-z][a-z-]*|/[a-z]+server)' <<<"$usage" | tr -d ' ,[|' | sort -u); do
    if ! grep -qe "$option" <<<"$synopsis"; then
        echo "FAIL: the synopsis of $(basename "$page") lacks $option"
        failures=$((failures + 1))
    fi
done
if grep -qF 'DRIVE: [DRIVE:...]' <<<"$usage" && ! grep -qF 'DRIVE: ...' <<<"$synopsis"; then
    echo "FAIL: the synopsis of $(basename "$page") does not take several drives"
    failures=$((failures + 1))
fi

warnings=$(groff -man -wall -z -Tutf8 "$page" 2>&1)
if [ -n "$warnings" ]; then
    echo "FAIL: groff warns about $(basename "$page"):"; echo "$warnings"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$page"): $(wc -w <<<"$options") options described, no groff warnings"
