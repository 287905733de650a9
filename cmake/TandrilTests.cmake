option(TANDRIL_BUILD_TESTS "Build the test suites" ON)
# tandril_add_test(<source> LABEL <label>)
# One executable per test file. A file whose text holds the line
#   // ctest-labels: threaded
# (or more labels separated by blanks) gets those labels too; the TSan build
# runs the "threaded" ones.
#
# Every label also gets a build target, tests_<label> (tests_unit,
# tests_sandbox, tests_threaded, ...), made by tandril_add_label_targets():
# it builds the test executables with that label and the programs they start
# (DEPENDS_ON), so a sanitizer tree builds only what its tests run.

# The folders a test needs at run time (this build, the source tree, the
# development trust kit) differ per checkout. They live in one generated
# source file, not in compile definitions, so that every other test object is
# the same in every checkout and the compiler cache hits across folders.
configure_file(${CMAKE_SOURCE_DIR}/tests/support/test_paths.cpp.in
               ${CMAKE_BINARY_DIR}/generated/tests/test_paths.cpp @ONLY)
add_library(tandril_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp
                                        ${CMAKE_BINARY_DIR}/generated/tests/test_paths.cpp
                                        ${CMAKE_SOURCE_DIR}/tests/support/log_capture.cpp
                                        ${CMAKE_SOURCE_DIR}/tests/support/raw_connection.cpp
                                        ${CMAKE_SOURCE_DIR}/tests/support/unprivileged.cpp
                                        ${CMAKE_SOURCE_DIR}/tests/support/connect_proxy.cpp)
target_include_directories(tandril_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
# The stand-in desktop (a notification server and a panel's watcher on a
# private session bus) serves the Linux desktop tests.
if(NOT WIN32 AND NOT APPLE)
  target_sources(tandril_test_support PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/desktop_standin.cpp)
  target_link_libraries(tandril_test_support PUBLIC PkgConfig::GIO)
endif()
# libcurl and OpenSSL are public: the support code's HTTPS client and raw
# TLS connection use them, and tests that name libcurl's result codes or
# speak TLS themselves include their headers. Of the agent's libraries the
# support code uses only core (the log capture).
target_link_libraries(tandril_test_support PUBLIC tandril_core GTest::gtest GTest::gmock
  CURL::libcurl OpenSSL::SSL OpenSSL::Crypto PRIVATE tandril_warnings)

# tandril_test_libraries(<source> <out_var>)
# The libraries of src/ a test program uses: one per folder that its
# #include "folder/..." lines name (a part such as core/text counts as its
# folder), in the source and in the test helpers it
# includes (its own folder, tests/support, tests/sandbox). A test links only
# those (and what they link in turn), so it neither waits for nor relinks
# after the layers it does not use; one that starts the agent as a program
# links none. Editing a test runs the configuration again, so a new include
# brings its library.
function(tandril_test_libraries source out)
  get_filename_component(source ${source} ABSOLUTE)
  set(queue ${source})
  set(seen)
  set(libraries)
  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    get_filename_component(here ${file} DIRECTORY)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" path "${line}")
      get_filename_component(folder "${path}" DIRECTORY)
      if(folder STREQUAL "tandril")
        # The generated build values belong to core.
        list(APPEND libraries tandril_core)
      elseif(folder AND IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${folder})
        # A part of a folder (core/text) is in the folder's library.
        get_property(layers GLOBAL PROPERTY TANDRIL_LAYER_FOLDERS)
        while(folder AND NOT folder IN_LIST layers)
          get_filename_component(folder ${folder} DIRECTORY)
        endwhile()
        get_filename_component(name ${folder} NAME)
        list(APPEND libraries tandril_${name})
      else()
        foreach(dir ${here} ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/sandbox)
          if(EXISTS ${dir}/${path})
            list(APPEND queue ${dir}/${path})
            break()
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES libraries)
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()

function(tandril_add_test source)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "RESOURCE_LOCK;DEPENDS_ON" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  set(target ${T_LABEL}_${name})
  add_executable(${target} ${source})
  tandril_test_libraries(${source} libraries)
  target_link_libraries(${target} PRIVATE ${libraries} tandril_test_support GTest::gtest_main
                                          tandril_warnings)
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
  foreach(label ${labels})
    set_property(GLOBAL APPEND PROPERTY TANDRIL_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY TANDRIL_TESTS_${label} ${target} ${T_DEPENDS_ON})
  endforeach()
endfunction()

# Call once, after every tandril_add_test().
function(tandril_add_label_targets)
  get_property(labels GLOBAL PROPERTY TANDRIL_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label ${labels})
    get_property(targets GLOBAL PROPERTY TANDRIL_TESTS_${label})
    list(REMOVE_DUPLICATES targets)
    add_custom_target(tests_${label})
    add_dependencies(tests_${label} ${targets})
  endforeach()
endfunction()
