#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# miravel-format.exe speaks the UI language Windows names (GetUserDefaultUILanguage), which Wine takes
# from the locale it starts in: its result line and a refusal, in English and in Chinese.
# Usage: language_wine.sh WINE_RUN... WINDOWS_FORMAT_EXE
set -euo pipefail
args=("$@")
n=${#args[@]}
[ "$n" -ge 2 ] || { echo "usage: $0 WINE_RUN... WINDOWS_FORMAT_EXE" >&2; exit 2; }
wine_run=("${args[@]:0:n-1}")
win_fmt="${args[n-1]}"
fail() { echo "FAIL: $*" >&2; exit 1; }

work="$(mktemp -d /tmp/miravel-wine-lang-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
unset LANGUAGE LC_ALL LC_MESSAGES

# The environment Wine starts in, the result line of a format, the refusal of a label that begins
# with a blank. LANGUAGE, which a Linux program would follow, is not the system's UI language, and
# Traditional Chinese (zh_TW, 0x0404) gets the English texts, as Windows' resource loader would give.
# The program writes in the console's code page (the OEM one), which for Simplified Chinese is 936.
cases=(
  "LC_ALL=en_US.UTF-8|Format Successfully.|A volume label cannot begin with a blank.|ASCII"
  "LC_ALL=zh_CN.UTF-8|格式化完毕。|卷标不能以空格开头。|CP936"
  "LC_ALL=en_US.UTF-8 LANGUAGE=zh_CN|Format Successfully.|A volume label cannot begin with a blank.|ASCII"
  "LC_ALL=zh_TW.UTF-8|Format Successfully.|A volume label cannot begin with a blank.|ASCII"
)
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r environment result refusal codepage <<<"$entry"
  i=$((i + 1))
  # shellcheck disable=SC2086  # the assignments are words
  env $environment "${wine_run[@]}" "$win_fmt" --sectors 20000 "card-$i.img" >"out-$i.txt" 2>&1 ||
    { cat "out-$i.txt"; fail "$environment: the format failed"; }
  iconv -f "$codepage" -t UTF-8 <"out-$i.txt" >"out-$i.utf8" || fail "$environment: the output is not in code page $codepage"
  tr -d '\r' <"out-$i.utf8" | grep -qxF "$result" || { cat "out-$i.txt"; fail "$environment: no '$result'"; }
  status=0
  # shellcheck disable=SC2086
  env $environment "${wine_run[@]}" "$win_fmt" --sectors 20000 --label " X" "label-$i.img" >"label-$i.txt" 2>&1 || status=$?
  [ "$status" -ne 0 ] || { cat "label-$i.txt"; fail "$environment: the label was taken"; }
  iconv -f "$codepage" -t UTF-8 <"label-$i.txt" >"label-$i.utf8" || fail "$environment: the output is not in code page $codepage"
  grep -qF "$refusal" "label-$i.utf8" || { cat "label-$i.txt"; fail "$environment: the refusal is not '$refusal'"; }
  echo "$environment: '$result' and '$refusal'"
done
echo PASS
