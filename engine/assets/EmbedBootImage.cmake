# SPDX-License-Identifier: GPL-3.0-or-later
# Turns one assembled boot program into a .cpp that defines its constant byte array.
# Called as: cmake -DNAME=.. -DINPUT=file.bin -DOUTPUT=file.cpp -DSIZE=n -DPAD=ON|OFF -P EmbedBootImage.cmake
file(SIZE "${INPUT}" actual)
if(actual GREATER SIZE)
  message(FATAL_ERROR "Boot program ${NAME} is ${actual} bytes; it must fit in ${SIZE} bytes.")
endif()
if(NOT PAD AND NOT actual EQUAL SIZE)
  message(FATAL_ERROR "Boot program ${NAME} is ${actual} bytes; it must be exactly ${SIZE} bytes.")
endif()

file(READ "${INPUT}" hex HEX)
math(EXPR missing "${SIZE} - ${actual}")
if(missing GREATER 0)
  string(REPEAT "00" ${missing} fill)
  string(APPEND hex "${fill}")
endif()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the generated file readable in a diff.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${NAME}.asm by EmbedBootImage.cmake; do not edit.
#include \"BootCode.h\"

const std::array<std::uint8_t, ${SIZE}> ${NAME} = {{
    ${bytes}
}};
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
