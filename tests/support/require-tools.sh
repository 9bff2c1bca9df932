#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tools a test needs. Sourced: `require_tools TOOL...` ends the test when one is missing. Run:
# `require-tools.sh TOOL... -- COMMAND [ARGS...]` runs the command when every tool is there.
# A missing tool fails the test in CI (CI=true); elsewhere the test is skipped (exit 77, which CTest
# reports as skipped) and names the tool.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 && continue
    if [ "${CI:-}" = true ]; then
      echo "FAIL: $tool is missing (scripts/setup.sh installs it)"
      exit 1
    fi
    echo "SKIP: $tool is missing (scripts/setup.sh installs it)"
    exit 77
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  tools=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do tools+=("$1"); shift; done
  [ "${1:-}" = -- ] || { echo "usage: require-tools.sh TOOL... -- COMMAND [ARGS...]" >&2; exit 2; }
  shift
  require_tools "${tools[@]}"
  exec "$@"
fi
