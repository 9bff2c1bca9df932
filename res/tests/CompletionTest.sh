#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# miravel-format's bash completion, driven the way bash drives it: options (every one the program's
# own usage text names), folders after --start-disk, nothing after options that take free values,
# and the drive letters the card service has published beside image files.
# Usage: CompletionTest.sh COMPLETION_FILE MIRAVEL_FORMAT
set -euo pipefail
export LC_ALL=C
completion=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# shellcheck source=/dev/null
source "$completion"

# complete WORD... : COMPREPLY for the last word of "miravel-format WORD...", one per line, sorted.
complete_line() {
    COMP_WORDS=(miravel-format "$@")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    _miravel_format
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {
    local what=$1 want=$2 got=$3
    if [ "$want" != "$got" ]; then
        echo "FAIL: $what"; echo "  want: $(tr '\n' ' ' <<<"$want")"; echo "  got:  $(tr '\n' ' ' <<<"$got")"
        failures=$((failures + 1))
    fi
}

# Every option of the usage text is offered.
usage_options=$("$program" --help | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
offered=$(complete_line - | sort -u)
expect "options of --help that are not offered" "" "$(comm -23 <(echo "$usage_options") <(echo "$offered"))"
[ -n "$usage_options" ] || { echo "FAIL: no options read from --help"; failures=$((failures + 1)); }
expect "--s" "$(printf '%s\n' --sectors --size --start-disk)" "$(complete_line --s)"

cd "$work"
mkdir -p freedos other/inner runtime/miravel/dosdevices
: >card.img
ln -s /dev/null runtime/miravel/dosdevices/e:
ln -s /dev/null runtime/miravel/dosdevices/g:
export XDG_RUNTIME_DIR=$work/runtime

expect "folders after --start-disk" "$(printf '%s\n' freedos)" "$(complete_line --start-disk f)"
for option in --label --size --sectors; do
    expect "nothing after $option" "" "$(complete_line "$option" "")"
done
expect "drive letters and images" "$(printf '%s\n' E: G: card.img freedos other runtime | sort)" "$(complete_line --yes "")"
expect "a drive letter by its letter" "$(printf '%s\n' E:)" "$(complete_line E)"

# No published links (the service is not running): files only.
export XDG_RUNTIME_DIR=$work/none
expect "no service, files only" "$(printf '%s\n' card.img)" "$(complete_line ca)"

if [ "$failures" -ne 0 ]; then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "completion: all cases passed"
