#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package and checks it the way a user meets it: installed with apt into a clean
# Debian 12 chroot, used there (the command line formats an image, the session bus starts the
# installed card service by itself), then removed and purged, leaving nothing behind.
#
# The minimal chroot is made once with debootstrap and kept as a tarball in $MIRAVEL_INSTALL_CACHE
# (default /var/cache/miravel-install-test), with the .deb files apt fetched into it, so that a
# second run downloads nothing but the package lists. Needs root. The chroot comes from the mirror
# apt on this machine uses (scripts/apt-mirror.sh); when apt names none, the test says so and fails.
# When no chroot can be made otherwise (no root, no debootstrap, a failed download), the package is
# unpacked with dpkg-deb -x and the same programs are checked from the unpacked tree instead.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
cache=${MIRAVEL_INSTALL_CACHE:-/var/cache/miravel-install-test}
started=$(date +%s)

say() { printf 'install-test: %s\n' "$*"; }
fail() { printf 'install-test: FAILED: %s\n' "$*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/miravel-install-test.XXXXXX")
root=$work/root
mounts=()
cleanup() {
    local i pid
    # Whatever the checks left running inside the chroot (a service the bus started) ends with it.
    for pid in /proc/[0-9]*; do
        [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "${pid#/proc/}" 2>/dev/null
    done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
    # Never recurse into a chroot that still has something mounted.
    if ! grep -q " $work/" /proc/self/mounts; then rm -rf "$work"; else say "left $work (still mounted)"; fi
}
trap cleanup EXIT

# --- The package, built from a copy of the tree so that the checkout stays clean. ------------------
build_package() {
    say "building the package"
    mkdir "$work/src"
    git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -xf - -C "$work/src"
    if ! (cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
        tail -n 40 "$work/build.log" | cut -c1-400
        fail "dpkg-buildpackage"
    fi
    rm -rf "$work/src"
}
if [ -n "${MIRAVEL_DEB:-}" ]; then
    # A package built before (its .changes and .buildinfo beside it), for working on the checks.
    find "$(dirname "$MIRAVEL_DEB")" -maxdepth 1 -type f -name 'miravel*' -exec cp {} "$work/" \;
    say "checking $MIRAVEL_DEB, built before"
else
    build_package
fi
debs=("$work"/miravel_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no miravel_*.deb was built"
say "package $(basename "$deb") ready after $(($(date +%s) - started)) s"

say "lintian"
lintian --fail-on error,warning --display-info "$work"/miravel_*.changes | tee "$work/lintian.log" ||
    fail "lintian reports errors or warnings (above)"

# --- The chroot. ----------------------------------------------------------------------------------
# The Debian mirror apt uses on this machine; the test names none of its own.
mirror=""

make_chroot() {
    local tarball=$cache/bookworm-minbase.tar.gz
    [ "$(id -u)" -eq 0 ] || { why="not root (debootstrap and chroot need root)"; return 1; }
    command -v debootstrap >/dev/null || { why="debootstrap is not installed"; return 1; }
    mkdir -p "$cache/archives/partial" "$root"
    if [ ! -s "$tarball" ]; then
        mirror=$(bash scripts/apt-mirror.sh bookworm) ||
            fail "no Debian mirror to make the chroot from: apt's configuration names none for bookworm (above)"
        say "debootstrap --variant=minbase bookworm from $mirror, the mirror apt uses here (once; kept in $tarball)"
        if ! debootstrap --variant=minbase bookworm "$work/fresh" "$mirror" >"$work/debootstrap.log" 2>&1; then
            why="debootstrap failed: $(grep -E '^(E|W):' "$work/debootstrap.log" | tail -n 3 | tr '\n' ' ')"
            return 1
        fi
        tar -C "$work/fresh" -czf "$tarball.new" . && mv "$tarball.new" "$tarball"
        rm -rf "$work/fresh"
    fi
    tar -C "$root" -xzf "$tarball"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    # Packages in the chroot must not start their daemons (dbus's system bus) on this machine.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
    mount -t proc proc "$root/proc" && mounts+=("$root/proc")
    mount --bind "$cache/archives" "$root/var/cache/apt/archives" && mounts+=("$root/var/cache/apt/archives")
    in_root apt-get update -qq >"$work/update.log" 2>&1 ||
        { why="apt-get update in the chroot failed: $(tail -n 2 "$work/update.log" | tr '\n' ' ')"; return 1; }
    # Tools of the checks, not of the package: installed before it, so they stay after the purge.
    in_root apt-get install -y -qq --no-install-recommends dbus dosfstools >"$work/tools.log" 2>&1 ||
        { why="installing dbus and dosfstools in the chroot failed: $(tail -n 2 "$work/tools.log" | tr '\n' ' ')"; return 1; }
    return 0
}

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

why=""
if make_chroot; then
    say "chroot ready after $(($(date +%s) - started)) s"
    # The libraries the package depends on come first, resolved by apt from the package's own
    # Depends; the snapshot below then shows exactly what the package itself adds and leaves.
    in_root apt-get satisfy -y -qq --no-install-recommends "$(dpkg-deb -f "$deb" Depends)" >"$work/deps.log" 2>&1 ||
        { cat "$work/deps.log"; fail "installing the package's dependencies in the chroot"; }
    # What the tree holds before the package (the package manager's own books and caches aside).
    snapshot() {
        (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run \
            -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log \) -prune -o -print) |
            LC_ALL=C sort
    }
    snapshot >"$work/before.list"

    cp "$deb" "$root/tmp/"
    say "apt install ./$(basename "$deb")"
    in_root apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "apt-get install of the package"; }
    in_root dpkg-query -L miravel >"$work/owned.list"

    cp scripts/install-checks.sh "$root/tmp/install-checks.sh"
    in_root bash /tmp/install-checks.sh || fail "checks of the installed package"

    say "apt purge miravel"
    in_root apt-get purge -y -qq miravel >"$work/purge.log" 2>&1 ||
        { cat "$work/purge.log"; fail "purging the package"; }
    in_root dpkg-query -W -f='${db:Status-Abbrev}' miravel 2>/dev/null | grep -q . &&
        fail "dpkg still knows the package after the purge: $(in_root dpkg-query -W -f='${db:Status-Abbrev}' miravel)"
    # Every file the package owned is gone; a folder that is still there belongs to another package.
    while IFS= read -r path; do
        [ "$path" != /. ] || continue
        [ -e "$root$path" ] || [ -L "$root$path" ] || continue
        if [ -d "$root$path" ] && [ ! -L "$root$path" ] && in_root dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
        fail "left behind after the purge: $path"
    done <"$work/owned.list"
    snapshot >"$work/after.list"
    if ! diff -u "$work/before.list" "$work/after.list" >"$work/left.diff"; then
        cat "$work/left.diff"
        fail "the tree differs from the one before the package was installed"
    fi
    say "purged: the tree is as it was before the install ($(wc -l <"$work/before.list") paths compared)"
else
    say "no chroot: $why"
    say "falling back to the unpacked package (dpkg-deb -x)"
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}"; done
    mounts=()
    rm -rf "$root" && mkdir "$root"
    dpkg-deb -x "$deb" "$root"
    MIRAVEL_PREFIX=$root bash scripts/install-checks.sh || fail "checks of the unpacked package"
    say "not checked without a chroot: apt's dependency resolution, removal and purge"
fi
say "passed in $(($(date +%s) - started)) s"
