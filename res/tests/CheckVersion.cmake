# The version the project declares is the one the Debian changelog and the AppStream release list
# name last; these two are written by hand.
#   cmake -DVERSION=1.2.3.4 -DSOURCE_DIR=... -P CheckVersion.cmake
file(STRINGS ${SOURCE_DIR}/debian/changelog first LIMIT_COUNT 1)
if(NOT first MATCHES "^miravel \\(([^)]+)\\) ")
  message(FATAL_ERROR "debian/changelog: no version in its first line: ${first}")
endif()
set(changelog ${CMAKE_MATCH_1})
if(NOT changelog STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog names ${changelog} last; the project is ${VERSION} (CMakeLists.txt)")
endif()

file(READ ${SOURCE_DIR}/res/org.miravel.Miravel.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<release version=\"([^\"]+)\"")
  message(FATAL_ERROR "org.miravel.Miravel.metainfo.xml: no release")
endif()
set(release ${CMAKE_MATCH_1})
if(NOT release STREQUAL VERSION)
  message(FATAL_ERROR "org.miravel.Miravel.metainfo.xml names release ${release} first; the project is ${VERSION}")
endif()
message(STATUS "version ${VERSION} in CMakeLists.txt, debian/changelog and the AppStream metadata")
