# SPDX-License-Identifier: GPL-3.0-or-later
# The resources every Windows program carries: the application manifest, the program icon and the
# version block (the version is the project's, from the top CMakeLists.txt).
#
#   miravel_windows_resources(TARGET DESCRIPTION "what it is" LEVEL asInvoker|requireAdministrator
#                             REASON "why that level")
#
# LEVEL is the manifest's requestedExecutionLevel: what Windows asks the user for (user account
# control) before the program starts. REASON goes beside it into the manifest.
enable_language(RC)

# The icon, made from the same images the Linux desktop files use.
set(MIRAVEL_WINDOWS_ICON ${CMAKE_BINARY_DIR}/res/windows/miravel.ico)
find_program(MIRAVEL_CONVERT convert REQUIRED)
add_custom_command(
  OUTPUT ${MIRAVEL_WINDOWS_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/res/windows
  COMMAND ${MIRAVEL_CONVERT} ${CMAKE_SOURCE_DIR}/res/icons/miravel-16.xpm ${CMAKE_SOURCE_DIR}/res/icons/miravel-32.xpm
          ${MIRAVEL_WINDOWS_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/icons/miravel-16.xpm ${CMAKE_SOURCE_DIR}/res/icons/miravel-32.xpm
  COMMENT "Program icon miravel.ico")
add_custom_target(miravel_windows_icon DEPENDS ${MIRAVEL_WINDOWS_ICON})

function(miravel_windows_resources target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;LEVEL;REASON" "" ${ARGN})
  if(NOT ARG_DESCRIPTION OR NOT ARG_REASON OR NOT ARG_LEVEL MATCHES "^(asInvoker|requireAdministrator)$")
    message(FATAL_ERROR "miravel_windows_resources(${target}): DESCRIPTION, LEVEL and REASON are needed")
  endif()
  set(MIRAVEL_RC_TARGET ${target})
  set(MIRAVEL_RC_DESCRIPTION ${ARG_DESCRIPTION})
  set(MIRAVEL_RC_LEVEL ${ARG_LEVEL})
  set(MIRAVEL_RC_LEVEL_REASON ${ARG_REASON})
  set(dir ${CMAKE_BINARY_DIR}/res/windows/${target})
  set(MIRAVEL_RC_MANIFEST ${dir}/${target}.manifest)
  set(MIRAVEL_RC_ICON ${MIRAVEL_WINDOWS_ICON})
  configure_file(${CMAKE_SOURCE_DIR}/res/windows/Program.manifest.in ${MIRAVEL_RC_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/res/windows/Program.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${MIRAVEL_WINDOWS_ICON};${MIRAVEL_RC_MANIFEST};${CMAKE_SOURCE_DIR}/res/resource.h")
  add_dependencies(${target} miravel_windows_icon)
endfunction()
