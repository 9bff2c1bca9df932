#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the license's SPDX identifier at the top of every source, script and CMake file of the
# checkout that has none yet (after a #! line, which must stay first). Safe to run again: files
# that carry an identifier are left as they are. Prints the files it changed.
#   scripts/add-spdx.sh [--check]   (--check changes nothing and fails when a file lacks it)
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
[ "${1:-}" = --check ] && check=true

readonly tag="SPDX-License-Identifier: GPL-3.0-or-later"

# The comment that opens a line in FILE's language, or nothing for a file that is not ours to mark.
comment_of() {
  case $1 in
    *.cpp | *.h | *.c) echo "//" ;;
    *.asm | *.inc) echo ";" ;;
    *.sh | *.py | *.cmake | */CMakeLists.txt | CMakeLists.txt) echo "#" ;;
    .ci/run | debian/rules | res/completion/miravel-format) echo "#" ;;
  esac
}

changed=0
while IFS= read -r -d '' file; do
  prefix=$(comment_of "$file")
  [ -n "$prefix" ] || continue
  [ -f "$file" ] || continue  # listed by git, deleted in the work tree
  head -n 3 "$file" | grep -q "SPDX-License-Identifier:" && continue
  changed=$((changed + 1))
  if $check; then
    echo "$file has no SPDX-License-Identifier line"
    continue
  fi
  line="$prefix $tag"
  tmp=$(mktemp "$file.XXXXXX")
  if head -n 1 "$file" | grep -q '^#!'; then
    { head -n 1 "$file"; echo "$line"; tail -n +2 "$file"; } >"$tmp"
  else
    { echo "$line"; cat "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
  echo "$file"
done < <(git ls-files -z --cached --others --exclude-standard)
if $check; then
  [ "$changed" -eq 0 ] || { echo "add-spdx: $changed files lack the identifier; run scripts/add-spdx.sh" >&2; exit 1; }
  exit 0
fi
echo "add-spdx: $changed files given the identifier" >&2
