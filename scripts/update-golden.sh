#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the kept dumps of miravel-format's images (ui/cli/tests/golden) again from the program as it
# is built now, and shows how they differ from the committed ones. Review the difference, then
# commit it or mend the program.
#
#   scripts/update-golden.sh [BUILD_DIR]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
golden="$root/ui/cli/tests/golden"

ninja -C "$build" cli_tests miravel-format >/dev/null
tests=$(find "$build" -name cli_tests -type f -perm -u+x | head -n 1)
if [ -z "$tests" ]; then
    echo "update-golden.sh: no cli_tests under $build" >&2
    exit 1
fi
MIRAVEL_UPDATE_GOLDEN=1 "$tests" --gtest_filter='GoldenImage.SameOptionsWriteTheKeptBytes' >/dev/null

cd "$root"
if git diff --quiet -- "$golden" && [ -z "$(git ls-files --others --exclude-standard -- "$golden")" ]; then
    echo "The images are byte for byte the kept ones."
else
    git --no-pager diff --stat -- "$golden"
    git ls-files --others --exclude-standard -- "$golden" | sed 's/^/new: /'
    git --no-pager diff -- "$golden"
fi
