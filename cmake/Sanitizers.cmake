# TANDRIL_SANITIZE=address  -> AddressSanitizer + UndefinedBehaviorSanitizer
# TANDRIL_SANITIZE=thread   -> ThreadSanitizer
# Sanitizer trees compile at -O1 with line tables only (-g1): the sanitizers
# find the same faults, reports still name functions, files and lines, and
# the trees build much faster than at -O2 with full debug info.
set(TANDRIL_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
if(TANDRIL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TANDRIL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TANDRIL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TANDRIL_SANITIZE must be empty, address or thread")
endif()
if(NOT TANDRIL_SANITIZE STREQUAL "")
  # Same NDEBUG choice as the normal RelWithDebInfo tree.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELEASE "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_DEBUG "-O1 -g1")
endif()
