#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Activation files on a private session bus (the real dbus-daemon), with this user's and the
# system-wide data folders in a temporary tree:
#  - a per-user file left by "/regserver" of a copy that was deleted: miravel-format (installed
#    alone, with no PellorServer beside it to register again) names the file, the missing program and
#    how to remove it, in English and in Chinese;
#  - with an installed service, "/regserver" of another copy is refused and writes nothing; the
#    client of a build tree then reaches the installed service; --replace-installed registers all
#    the same, and the installed program may register itself.
# Usage: registration_e2e.sh MIRAVEL_FORMAT PELLOR_SERVER
set -euo pipefail
fmt="$1"
server="$2"
. "$(dirname "$0")/../../tests/support/require-tools.sh"
. "$(dirname "$0")/../../tests/support/private-session.sh"
require_tools dbus-run-session dbus-daemon
private_session "$@"

fail() { echo "FAIL: $*" >&2; exit 1; }
work="$MIRAVEL_SESSION_WORK"
mkdir -p "$work/bin" "$work/tree" "$work/installed"
unset LANGUAGE LC_ALL LC_MESSAGES
name="$("$server" --bus-name)"
user_file="$work/data/dbus-1/services/$name.service"
system_file="$work/system/dbus-1/services/$name.service"

# A copy registered from a build tree that was deleted afterwards.
cp "$server" "$work/tree/PellorServer"
"$work/tree/PellorServer" /regserver
grep -qxF "Exec=$work/tree/PellorServer" "$user_file" || { cat "$user_file"; fail "no registration of the copy"; }
rm -rf "$work/tree"
cp "$fmt" "$work/bin/miravel-format"
for lang in C.UTF-8 zh_CN.UTF-8; do
  set +e
  LANG=$lang "$work/bin/miravel-format" --list >"$work/out.txt" 2>&1
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || { cat "$work/out.txt"; fail "stale file ($lang): exit $rc"; }
  grep -qF "$user_file" "$work/out.txt" || { cat "$work/out.txt"; fail "stale file ($lang): the file is not named"; }
  grep -qF "$work/tree/PellorServer" "$work/out.txt" || { cat "$work/out.txt"; fail "stale file ($lang): the program is not named"; }
  grep -qF "PellorServer /unregserver" "$work/out.txt" || { cat "$work/out.txt"; fail "stale file ($lang): no way to remove it"; }
  want="which no longer exists"; [ "$lang" = C.UTF-8 ] || want="已不存在"
  grep -qF "$want" "$work/out.txt" || { cat "$work/out.txt"; fail "stale file ($lang): no '$want'"; }
  echo "ok: stale activation file named ($lang)"
done
"$server" /unregserver
[ ! -e "$user_file" ] || fail "/unregserver left the file"

# An installed service: its activation file in the system-wide folder, its program elsewhere.
cp "$server" "$work/installed/PellorServer"
mkdir -p "$(dirname "$system_file")"
printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$name" "$work/installed/PellorServer" >"$system_file"
set +e
"$server" /regserver >"$work/out.txt" 2>&1
rc=$?
set -e
[ "$rc" -ne 0 ] || fail "/regserver of another copy took over from the installed service"
[ ! -e "$user_file" ] || fail "the refused registration wrote $user_file"
grep -qF "$system_file" "$work/out.txt" && grep -qF -- "--replace-installed" "$work/out.txt" ||
  { cat "$work/out.txt"; fail "the refusal names neither the installed file nor the option"; }
echo "ok: /regserver of a copy refused while a service is installed"

# The build tree's client (its PellorServer beside it is refused) is served by the installed service.
"$fmt" --list >"$work/out.txt" 2>&1 || { cat "$work/out.txt"; fail "the client of the build tree did not reach the installed service"; }
grep -qxF "No card is inserted." "$work/out.txt" || { cat "$work/out.txt"; fail "unexpected card list"; }
[ ! -e "$user_file" ] || fail "the client's registration run wrote $user_file"
pgrep -f "^$work/installed/PellorServer" >/dev/null || fail "the installed service is not the one that runs"
echo "ok: the installed service answers the build tree's client"

# Explicitly, a copy takes over; and the installed program registers itself without the option.
"$server" /regserver --replace-installed
grep -qxF "Exec=$server" "$user_file" || { cat "$user_file"; fail "--replace-installed did not register the copy"; }
"$work/installed/PellorServer" /regserver
grep -qxF "Exec=$work/installed/PellorServer" "$user_file" || { cat "$user_file"; fail "the installed program may not register itself"; }
echo "ok: --replace-installed and the installed program's own registration"
