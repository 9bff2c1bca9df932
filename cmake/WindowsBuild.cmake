# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build (cross-built with mingw-w64, see cmake/MingwToolchain.cmake and
# scripts/build-windows.sh).
#
# The component folders add their Linux test lists when BUILD_TESTING is on; here it is off while
# they are added, and tests/windows builds the tests that run on Windows from the same sources,
# run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.

# POSIX names that the portable headers use and mingw lacks (uid_t, ENOMEDIUM), and 64-bit file
# offsets for the shared file code.
add_compile_options(-include ${CMAKE_SOURCE_DIR}/platform/windows/shim/PosixCompat.h)
add_compile_definitions(_FILE_OFFSET_BITS=64 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

set(MIRAVEL_WINDOWS_TESTING ${BUILD_TESTING})
set(BUILD_TESTING OFF)
set(MIRAVEL_BENCHMARKS OFF)

macro(miravel_windows_tests)
  if(MIRAVEL_WINDOWS_TESTING)
    set(BUILD_TESTING ON)
    # Debian ships GoogleTest as source; it is built here with the cross compiler.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(target gtest gtest_main gmock gmock_main)
      # Its own code is not held to our warning flags.
      set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS
                   -include ${CMAKE_SOURCE_DIR}/platform/windows/shim/PosixCompat.h)
      if(NOT TARGET GTest::${target})
        add_library(GTest::${target} ALIAS ${target})
      endif()
    endforeach()
    add_subdirectory(tests/windows)
  endif()
endmacro()

# CTest runs the Windows test programs under Wine, in a prefix of this build tree made on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env MIRAVEL_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)

# Manifest, icon and version block of the programs (miravel_windows_resources).
include(${CMAKE_CURRENT_LIST_DIR}/WindowsResources.cmake)

# The installer (Debian's nsis, res/windows/Miravel.nsi), made from the programs the build has:
# build-win/miravel-setup.exe. Called once every program is defined.
function(miravel_windows_installer)
  find_program(MIRAVEL_MAKENSIS makensis)
  if(NOT MIRAVEL_MAKENSIS)
    if(DEFINED ENV{CI})
      message(FATAL_ERROR "makensis not found (scripts/setup.sh installs nsis)")
    endif()
    message(WARNING "makensis not found (scripts/setup.sh installs nsis): no installer")
    return()
  endif()
  set(programs miravel miravel-format PellorServer)
  miravel_require_targets(${programs})
  # The licence and the how-to that travel with the programs, with Windows' line ends.
  set(docs ${CMAKE_BINARY_DIR}/docs-windows)
  add_custom_command(
    OUTPUT ${docs}/COPYING.txt ${docs}/README.txt
    COMMAND ${CMAKE_COMMAND} -DFROM=${CMAKE_SOURCE_DIR}/COPYING -DTO=${docs}/COPYING.txt
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WindowsText.cmake
    COMMAND ${CMAKE_COMMAND} -DFROM=${CMAKE_SOURCE_DIR}/res/windows/README.txt -DTO=${docs}/README.txt
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WindowsText.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/COPYING ${CMAKE_SOURCE_DIR}/res/windows/README.txt
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WindowsText.cmake
    COMMENT "Licence and how-to for Windows")
  set(installer ${CMAKE_BINARY_DIR}/miravel-setup.exe)
  add_custom_command(
    OUTPUT ${installer}
    COMMAND ${MIRAVEL_MAKENSIS} -V2 -DBINDIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY} -DDOCDIR=${docs}
            -DVERSION=${PROJECT_VERSION} -DOUTFILE=${installer} ${CMAKE_SOURCE_DIR}/res/windows/Miravel.nsi
    DEPENDS ${programs} ${CMAKE_SOURCE_DIR}/res/windows/Miravel.nsi ${docs}/COPYING.txt ${docs}/README.txt
    COMMENT "Windows installer")
  # The zip: the same programs and texts, to run from any folder.
  set(zip ${CMAKE_BINARY_DIR}/miravel-windows.zip)
  set(zipped "")
  foreach(program IN LISTS programs)
    list(APPEND zipped $<TARGET_FILE:${program}>)
  endforeach()
  add_custom_command(
    OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
    COMMAND zip -q -X -j ${zip} ${zipped} ${docs}/COPYING.txt ${docs}/README.txt
    DEPENDS ${programs} ${docs}/COPYING.txt ${docs}/README.txt
    COMMENT "Windows zip")
  add_custom_target(miravel_zip ALL DEPENDS ${zip})
  add_custom_target(miravel_installer ALL DEPENDS ${installer})
  if(MIRAVEL_WINDOWS_TESTING)
    add_test(NAME windows.installer
             COMMAND ${CMAKE_COMMAND} -E env MIRAVEL_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-setup
                     ${CMAKE_SOURCE_DIR}/tests/windows/installer_wine.sh ${installer})
    set_tests_properties(windows.installer PROPERTIES LABELS "windows" TIMEOUT 900)
    add_test(NAME windows.zip COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/zip_contents.sh ${zip})
    set_tests_properties(windows.zip PROPERTIES LABELS "windows")
  endif()
endfunction()
