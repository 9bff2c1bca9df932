# SPDX-License-Identifier: GPL-3.0-or-later
# miravel_require_targets(target...): stops the configuration, naming them, when targets that this
# folder builds on are not defined before it. Every part of the tree is built: a missing one is a
# mistake in the order of the folders or a dependency that failed, never a part to leave out.
function(miravel_require_targets)
  set(missing "")
  foreach(dep IN LISTS ARGN)
    if(NOT TARGET ${dep})
      list(APPEND missing ${dep})
    endif()
  endforeach()
  if(missing)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(JOIN ", " missing ${missing})
    message(FATAL_ERROR "${folder} needs ${missing}, not defined before it (every part of the tree is required)")
  endif()
endfunction()
