# SPDX-License-Identifier: GPL-3.0-or-later
# A text file with Windows' line ends (CR LF), so that every editor there shows its lines:
# cmake -DFROM=<file> -DTO=<file> -P WindowsText.cmake
file(READ "${FROM}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TO}" "${text}")
