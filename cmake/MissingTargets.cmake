# SPDX-License-Identifier: GPL-3.0-or-later
# miravel_missing_targets(OUT target...): the targets of the list not defined (yet), so that a part
# whose dependencies are not all built is left out with a note instead of failing the configuration.
function(miravel_missing_targets out)
  set(missing "")
  foreach(dep IN LISTS ARGN)
    if(NOT TARGET ${dep})
      list(APPEND missing ${dep})
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()
