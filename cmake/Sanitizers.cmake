# TANDRIL_SANITIZE=address  -> AddressSanitizer + UndefinedBehaviorSanitizer
# TANDRIL_SANITIZE=thread   -> ThreadSanitizer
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
option(TANDRIL_BUILD_TESTS "Build the test suites" ON)
