# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings are errors everywhere; sanitizers are switched on for the whole tree at once.
add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wshadow)
# GCC 12 reports -Wrestrict and -Wmaybe-uninitialized inside libstdc++'s own inlined std::string and
# std::variant code once optimisation is on; the reports point into the library, not at our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)
endif()
if(MIRAVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every test carries two labels, so that `ctest -L` selects either axis: its room (the top folder of
# the tree it lives in: engine, device, service, server, job, ui, platform, res, docs; the guest tier
# under tests/ is "system") and its kind:
#   unit         in the test process alone (image files and fakes at most)
#   integration  with real programs or services beside it (tools as oracles, a private bus, the server)
#   gui          in a real window under an X server
#   vm           in a QEMU guest with Debian's kernel
set(MIRAVEL_TEST_ROOMS engine device service server job ui platform res docs system)
set(MIRAVEL_TEST_KINDS unit integration gui vm)

# miravel_test_room(OUT): the room of the folder being configured.
function(miravel_test_room out)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^[^/]+" room "${folder}")
  if(room STREQUAL "tests")
    set(room system)
  endif()
  if(NOT room IN_LIST MIRAVEL_TEST_ROOMS)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} is in no room of MIRAVEL_TEST_ROOMS (${MIRAVEL_TEST_ROOMS})")
  endif()
  set(${out} ${room} PARENT_SCOPE)
endfunction()

# miravel_room_needs(target...): builds the targets with the tests of this folder's room (the target
# miravel_tests_ROOM, which `scripts/test.sh quick ROOM` builds).
function(miravel_room_needs)
  miravel_test_room(room)
  if(NOT TARGET miravel_tests_${room})
    add_custom_target(miravel_tests_${room})
  endif()
  if(ARGN)
    add_dependencies(miravel_tests_${room} ${ARGN})
  endif()
endfunction()

# miravel_test_labels(OUT KIND kind [LABELS extra...]): the label list of a test in this folder.
function(miravel_test_labels out)
  cmake_parse_arguments(ARG "" "KIND" "LABELS" ${ARGN})
  if(NOT ARG_KIND IN_LIST MIRAVEL_TEST_KINDS)
    message(FATAL_ERROR "a test in ${CMAKE_CURRENT_SOURCE_DIR} needs KIND, one of: ${MIRAVEL_TEST_KINDS}")
  endif()
  miravel_test_room(room)
  set(${out} ${room} ${ARG_KIND} ${ARG_LABELS} PARENT_SCOPE)
endfunction()

# The wrapper that runs a test command only when the tools it needs are there:
#   add_test(NAME ... COMMAND ${MIRAVEL_REQUIRE_TOOLS} TOOL... -- COMMAND...)
set(MIRAVEL_REQUIRE_TOOLS ${CMAKE_CURRENT_LIST_DIR}/../tests/support/require-tools.sh)

# miravel_label_test(TEST KIND kind [LABELS extra...] [NEEDS target...]): labels a test made with
# add_test; NEEDS names the targets its command runs.
function(miravel_label_test test)
  cmake_parse_arguments(ARG "" "" "NEEDS" ${ARGN})
  miravel_test_labels(labels ${ARG_UNPARSED_ARGUMENTS})
  # 77: a tool the test needs is missing outside CI (tests/support/require-tools.sh).
  set_tests_properties(${test} PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 77)
  miravel_room_needs(${ARG_NEEDS})
endfunction()

# miravel_add_test(NAME KIND kind SOURCES sources... LIBS libs... [LABELS extra...]) : one GoogleTest
# binary registered with CTest.
function(miravel_add_test name)
  # The package builds with BUILD_TESTING off and has no GoogleTest: a tests/ folder must be added
  # inside if(BUILD_TESTING), as the others are.
  if(NOT BUILD_TESTING)
    message(FATAL_ERROR "${name}: ${CMAKE_CURRENT_SOURCE_DIR} is added although BUILD_TESTING is off; wrap its add_subdirectory in if(BUILD_TESTING)")
  endif()
  cmake_parse_arguments(ARG "" "KIND" "SOURCES;LIBS;LABELS" ${ARGN})
  miravel_test_labels(labels KIND "${ARG_KIND}" LABELS ${ARG_LABELS})
  add_executable(${name} ${ARG_SOURCES})
  miravel_room_needs(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} miravel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  # The labels go on the discovered cases in a file CTest reads after the discovery's own: through
  # gtest_discover_tests' PROPERTIES a list loses all but its first label on the way.
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()
