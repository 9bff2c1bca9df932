# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building the Windows programs on Debian with mingw-w64's posix-thread compilers (std::thread
# and std::mutex need the posix thread model; the win32 one lacks them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MIRAVEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MIRAVEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIRAVEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MIRAVEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MIRAVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLL travels with the programs: libgcc, libstdc++ and winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
