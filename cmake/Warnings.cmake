option(TANDRIL_WERROR "Treat compiler warnings as errors" ON)
add_library(tandril_warnings INTERFACE)
target_compile_options(tandril_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<BOOL:${TANDRIL_WERROR}>:-Werror>)
