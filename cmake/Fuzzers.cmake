# TANDRIL_BUILD_FUZZERS=ON -> the libFuzzer targets of tests/fuzz, in a tree
# of their own built with clang (libFuzzer is part of clang's runtime, not
# of g++'s). Every object of that tree carries the fuzzer's coverage
# instrumentation and AddressSanitizer + UndefinedBehaviorSanitizer; only the
# fuzz targets link libFuzzer's main.
#   cmake -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTANDRIL_BUILD_FUZZERS=ON
option(TANDRIL_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)
if(TANDRIL_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TANDRIL_BUILD_FUZZERS needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(NOT TANDRIL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TANDRIL_BUILD_FUZZERS brings its own sanitizers: leave TANDRIL_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # As in the sanitizer trees: -O1 with line tables finds the same faults and
  # builds much faster; assertions stay off as in the agent's own build.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELEASE "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_DEBUG "-O1 -g1")
endif()
