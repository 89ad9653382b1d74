find_package(GTest REQUIRED)
include(GoogleTest)

# pb_add_test(<name> <label> <sources...> [LIBS <targets...>])
# Registers one GoogleTest executable with CTest; every test case carries the label.
function(pb_add_test name label)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE pb_flags pb_test_support ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS "${label}" DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests keeps only the first of several labels ("integration;race"); this file,
  # read after the discovered tests, gives each of them the whole list.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}" "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${label}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()
