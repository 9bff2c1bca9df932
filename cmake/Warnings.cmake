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

# miravel_add_test(NAME sources... LIBS libs...) : one GoogleTest binary registered with CTest.
function(miravel_add_test name)
  # The package builds with BUILD_TESTING off and has no GoogleTest: a tests/ folder must be added
  # inside if(BUILD_TESTING), as the others are.
  if(NOT BUILD_TESTING)
    message(FATAL_ERROR "${name}: ${CMAKE_CURRENT_SOURCE_DIR} is added although BUILD_TESTING is off; wrap its add_subdirectory in if(BUILD_TESTING)")
  endif()
  # FILTER leaves out of CTest the tests that another test of the same program runs itself (for
  # example on a private bus), so they are not listed once more as skipped.
  cmake_parse_arguments(ARG "" "FILTER" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_FILTER}" PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
