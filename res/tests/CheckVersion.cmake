# SPDX-License-Identifier: GPL-3.0-or-later
# The version the project declares is the one the Debian changelog and the AppStream release list
# name last; these two are written by hand.
#   cmake -DVERSION=1.2.3.4 -DSOURCE_DIR=... -P CheckVersion.cmake

# Fails unless the first match of pattern's group in file (below SOURCE_DIR) is VERSION.
function(expect_version file pattern)
  file(READ ${SOURCE_DIR}/${file} text)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${file}: no version found")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "${file} names ${CMAKE_MATCH_1} as the newest version; the project is ${VERSION} (CMakeLists.txt)")
  endif()
endfunction()

expect_version(debian/changelog "^miravel \\(([^)]+)\\) ")
expect_version(res/org.miravel.Miravel.metainfo.xml "<release version=\"([^\"]+)\"")
message(STATUS "version ${VERSION} in CMakeLists.txt, debian/changelog and the AppStream metadata")
