find_package(GTest REQUIRED)
include(GoogleTest)

# pb_add_test(<name> <label> <sources...> [LIBS <targets...>])
# Registers one GoogleTest executable with CTest; every test case carries the label: unit,
# integration, e2e, or race (concurrency tests of the dispatcher and the server, which the
# sanitizer builds run beside unit and integration, and the TSan build runs alone).
function(pb_add_test name label)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE pb_flags pb_test_support ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
