#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The checks of an installed Miravel package, run by scripts/install-test.sh inside the chroot it
# was installed into (as root), or against an unpacked package with MIRAVEL_PREFIX=/unpacked/root.
# Needs dbus (dbus-run-session, dbus-send) and dosfstools (fsck.fat, fatlabel).
set -euo pipefail
prefix=${MIRAVEL_PREFIX:-}
export LC_ALL=C.UTF-8
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
say() { printf 'install-checks: %s\n' "$*"; }
fail() { printf 'install-checks: FAILED: %s\n' "$*" >&2; exit 1; }

# --- What the package put where. ------------------------------------------------------------------
for file in /usr/lib/miravel/miravel /usr/lib/miravel/PellorServer /usr/bin/miravel-format; do
    [ -x "$prefix$file" ] || fail "$file is not an installed program"
done
[ "$(readlink "$prefix/usr/bin/miravel")" = ../lib/miravel/miravel ] || fail "/usr/bin/miravel does not link to the program"
[ -d "$prefix/usr/lib/miravel/FreeDOS" ] || fail "no FreeDOS folder beside the program"
[ -z "$(ls -A "$prefix/usr/lib/miravel/FreeDOS")" ] || fail "the package ships files in the FreeDOS folder"
for file in /usr/share/man/man1/miravel.1.gz /usr/share/man/man1/miravel-format.1.gz /usr/share/man/man1/PellorServer.1.gz \
            /usr/share/applications/org.miravel.Miravel.desktop /usr/share/metainfo/org.miravel.Miravel.metainfo.xml \
            /usr/share/icons/hicolor/16x16/apps/miravel.png /usr/share/icons/hicolor/32x32/apps/miravel.png \
            /usr/share/bash-completion/completions/miravel-format /usr/share/doc/miravel/copyright; do
    [ -s "$prefix$file" ] || fail "missing $file"
done
# Every library the programs need is there (the package's dependencies are complete).
if [ -z "$prefix" ]; then
    for program in /usr/lib/miravel/miravel /usr/lib/miravel/PellorServer /usr/bin/miravel-format; do
        if ldd "$program" | grep -q 'not found'; then ldd "$program"; fail "$program misses libraries"; fi
    done
fi

# --- The command line. ----------------------------------------------------------------------------
format=$prefix/usr/bin/miravel-format
"$format" --help | grep -q '^Usage: miravel-format' || fail "miravel-format --help"

# fat_of IMAGE OUT: the first partition of IMAGE cut out into OUT (start and size from the MBR).
fat_of() {
    local start count
    start=$(od -An -tu4 -j454 -N4 "$1" | tr -d ' ')
    count=$(od -An -tu4 -j458 -N4 "$1" | tr -d ' ')
    [ "$start" -gt 0 ] && [ "$count" -gt 0 ] || fail "$1 has no first partition"
    dd if="$1" of="$2" bs=512 skip="$start" count="$count" status=none
}
"$format" --size 64M --label INSTALLED "$scratch/card.img" >"$scratch/format.out" 2>&1 ||
    { cat "$scratch/format.out"; fail "miravel-format of an image"; }
fat_of "$scratch/card.img" "$scratch/part.img"
fsck.fat -n "$scratch/part.img" >"$scratch/fsck.out" 2>&1 || { cat "$scratch/fsck.out"; fail "fsck.fat -n of the formatted image"; }
[ "$(fatlabel "$scratch/part.img" | tr -d ' ')" = INSTALLED ] || fail "label of the formatted image: $(fatlabel "$scratch/part.img")"
say "miravel-format made a 64 MiB image that fsck.fat accepts"

# A start disk without the FreeDOS files fails before anything is written.
cp "$scratch/card.img" "$scratch/before.img"
if "$format" --yes --start-disk "$prefix/usr/lib/miravel/FreeDOS" "$scratch/card.img" >"$scratch/start.out" 2>&1 </dev/null; then
    fail "a start disk was made without the FreeDOS files"
fi
grep -q 'KERNEL.SYS' "$scratch/start.out" || { cat "$scratch/start.out"; fail "the missing FreeDOS file is not named"; }
cmp -s "$scratch/card.img" "$scratch/before.img" || fail "the image was written although the FreeDOS files are missing"

# --- The card service, started by the session bus. ------------------------------------------------
busname=$("$prefix/usr/lib/miravel/PellorServer" --bus-name)
services=$prefix/usr/share/dbus-1/services
[ -s "$services/$busname.service" ] || fail "no activation file $services/$busname.service"
grep -qx "Exec=/usr/lib/miravel/PellorServer" "$services/$busname.service" || fail "the activation file does not start the installed service"
bus_config=()
if [ -n "$prefix" ]; then
    # Unpacked, the file names the path the package will have; a copy names the unpacked one.
    mkdir -p "$scratch/services"
    sed "s|^Exec=.*|Exec=$prefix/usr/lib/miravel/PellorServer|" "$services/$busname.service" >"$scratch/services/$busname.service"
    cat >"$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <servicedir>$scratch/services</servicedir>
</busconfig>
CONF
    bus_config=(--config-file="$scratch/session.conf")
fi

export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/home/.config XDG_DATA_HOME=$scratch/home/.local/share
mkdir -p "$HOME" "$XDG_CONFIG_HOME/miravel" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
truncate -s 64M "$scratch/virtual.img"
printf 'card E:SD:%s\nsysfs none\n' "$scratch/virtual.img" >"$XDG_CONFIG_HOME/miravel/PellorServer.conf"
export busname format scratch prefix
dbus-run-session "${bus_config[@]}" -- bash -euo pipefail -c '
    fail() { printf "install-checks: FAILED: %s\n" "$*" >&2; exit 1; }
    "$format" --list >"$scratch/list.out" 2>&1 || { cat "$scratch/list.out"; fail "miravel-format --list"; }
    grep -q "E:" "$scratch/list.out" || { cat "$scratch/list.out"; fail "the virtual card E: is not listed"; }
    pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
          org.freedesktop.DBus.GetConnectionUnixProcessID "string:$busname" | grep -oE "[0-9]+$")
    exe=$(readlink "/proc/$pid/exe")
    [ "$exe" = "$prefix/usr/lib/miravel/PellorServer" ] || fail "the bus runs $exe as the card service"
    "$format" --yes --label VIRTUAL E: >"$scratch/e.out" 2>&1 || { cat "$scratch/e.out"; fail "miravel-format E: through the service"; }
' 2>"$scratch/bus.err" || { cat "$scratch/bus.err" >&2; fail "on the session bus (its log above)"; }
[ ! -e "$XDG_DATA_HOME/dbus-1/services/$busname.service" ] || fail "the service was registered by /regserver, not started through the installed file"
fat_of "$scratch/virtual.img" "$scratch/vpart.img"
fsck.fat -n "$scratch/vpart.img" >"$scratch/fsck.out" 2>&1 || { cat "$scratch/fsck.out"; fail "fsck.fat -n of the card formatted through the service"; }
[ "$(fatlabel "$scratch/vpart.img" | tr -d ' ')" = VIRTUAL ] || fail "label of the card formatted through the service"
say "the session bus started the installed PellorServer; it listed E: and miravel-format formatted it"
