#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the Windows programs with Debian's mingw-w64 (posix threads), statically linked, into
# build-win/ and packs them as build-win/miravel-windows.zip and the installer build-win/miravel-setup.exe.
#
#   bash scripts/build-windows.sh            build
#   bash scripts/build-windows.sh --test     build, then run the Windows tests under Wine (ctest -L windows)
#   BUILD_DIR=...                            another build folder
#   MIRAVEL_LINUX_BUILD_DIR=build            the Linux build of the same sources, which the test of
#                                            miravel-format.exe compares against (needed with --test)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-win}
jobs=${JOBS:-2}

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here} CCACHE_NOHASHDIR=1
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/MingwToolchain.cmake" "${launcher[@]}" \
  ${MIRAVEL_LINUX_BUILD_DIR:+-DMIRAVEL_LINUX_BUILD_DIR="$MIRAVEL_LINUX_BUILD_DIR"}
ninja -C "$build" -j"$jobs"

# No DLL travels with the programs: nothing but the system's own may be imported.
for exe in "$build"/bin/*.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  for dll in $imports; do
    case $dll in
      kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|ole32.dll|oleaut32.dll|shell32.dll|comctl32.dll|msvcrt.dll|\
      api-ms-win-*) ;;
      *) echo "build-windows: $(basename "$exe") needs $dll, which does not come with Windows" >&2; exit 1 ;;
    esac
  done
done

# The build packed the zip too: the programs, the licence and the how-to (res/windows/README.txt).
[ -f "$build/miravel-windows.zip" ] || { echo "build-windows: no zip was made" >&2; exit 1; }
echo "build-windows: the programs in $build/bin, packed with COPYING.txt and README.txt as $build/miravel-windows.zip"
# The build made the installer too (res/windows/Miravel.nsi, with Debian's nsis).
[ -f "$build/miravel-setup.exe" ] || { echo "build-windows: no installer was made (is nsis installed?)" >&2; exit 1; }
echo "build-windows: installer $build/miravel-setup.exe"

if [ "${1:-}" = "--test" ]; then
  ctest --test-dir "$build" -L windows --output-on-failure -j"$jobs"
fi
