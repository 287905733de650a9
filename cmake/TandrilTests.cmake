# tandril_add_test(<source> LABEL <label>)
# One executable per test file. A file whose text holds the line
#   // ctest-labels: threaded
# (or more labels separated by blanks) gets those labels too; the TSan build
# runs the "threaded" ones.
add_library(tandril_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/log_capture.cpp)
target_include_directories(tandril_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
# libcurl is public: the support code's HTTPS client and tests that name
# libcurl's result codes include its header.
target_link_libraries(tandril_test_support PUBLIC tandril_all GTest::gtest GTest::gmock CURL::libcurl
  PRIVATE tandril_warnings)
target_compile_definitions(tandril_test_support PUBLIC
  TANDRIL_BINARY_DIR="${CMAKE_BINARY_DIR}" TANDRIL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  TANDRIL_DEVKIT_DIR="${TANDRIL_DEVKIT_DIR}")

function(tandril_add_test source)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "RESOURCE_LOCK;DEPENDS_ON" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  set(target ${T_LABEL}_${name})
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE tandril_test_support GTest::gtest_main tandril_warnings)
  if(T_DEPENDS_ON)
    add_dependencies(${target} ${T_DEPENDS_ON})
  endif()
  add_test(NAME ${target} COMMAND ${target})
  set(labels ${T_LABEL})
  file(STRINGS ${source} extra REGEX "^// ctest-labels:")
  if(extra)
    string(REGEX REPLACE "^// ctest-labels:[ ]*" "" extra "${extra}")
    separate_arguments(extra)
    list(APPEND labels ${extra})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()
