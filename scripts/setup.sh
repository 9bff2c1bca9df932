#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building, running and testing Miravel needs on Debian 12.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config nasm
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libsystemd-dev libmount-dev dbus dbus-bin
  libgtk-3-dev xvfb xauth xdotool x11-utils imagemagick fonts-wqy-zenhei
  qemu-system-x86 seabios busybox-static
  dosfstools mtools fdisk sg3-utils util-linux file
  e2fsprogs exfatprogs ntfs-3g gdisk libblkid-dev nilfs-tools
  hyperfine time python3 jq strace bc
  nbdkit nbdkit-plugin-python f3
  udisks2 udev polkitd libglib2.0-bin
  desktop-file-utils libxml2-utils appstream
  debhelper lintian debootstrap groff-base
  g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine wine64 zip unzip nsis
  # the service's type library is compiled against Wine's IDL files
  libwine-dev
  # the Windows window under Wine: a window manager for the keystrokes, icoutils to read the programs' resources
  openbox icoutils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
