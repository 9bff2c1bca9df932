# SPDX-License-Identifier: GPL-3.0-or-later
# libFuzzer targets (MIRAVEL_FUZZ, clang only): each is built beside the code it feeds and run by
# scripts/fuzz.sh for a bounded time from the seed corpus in its folder's seeds/.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "MIRAVEL_FUZZ needs clang (configure with CXX=clang++)")
endif()

# miravel_add_fuzz_target(NAME SOURCES file... LIBS target...)
function(miravel_add_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${FUZZ_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
