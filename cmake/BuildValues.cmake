# Values fixed at build time. Development defaults point at the sandbox
# (tools/sandbox) and at the development trust kit made by scripts/devkit;
# a release build overrides them on the cmake command line.
set(TANDRIL_VERSION "2.4.8" CACHE STRING "Program version (major.minor.patch)")
set(TANDRIL_BUILD "66" CACHE STRING "Build number (text)")
set(TANDRIL_LOCAL_HOST "tandril.localhost" CACHE STRING "Local service host name")
set(TANDRIL_DEFAULT_SERVER "acme.localhost" CACHE STRING "Default certificate server host name")
set(TANDRIL_SENTRY_DSN_PROD "https://0123456789abcdef0123456789abcdef@acme.localhost/1"
    CACHE STRING "Error-reporting DSN, production")
set(TANDRIL_SENTRY_DSN_QA "https://fedcba9876543210fedcba9876543210@acme.localhost/2"
    CACHE STRING "Error-reporting DSN, QA")
# Where the installation keeps its per-machine TLS files (the key, the chain
# and the public certificate of the machine's own CA): empty means beside the
# program, as a Windows installer or a development build puts them; the Linux
# package sets it (scripts/package).
set(TANDRIL_INSTALLED_TLS_DIR "" CACHE PATH "Folder of the installation's TLS files; empty: beside the program")
# The name under which that CA sits in browsers' certificate databases; the
# package's maintainer scripts and the agent both use it.
set(TANDRIL_CA_NICKNAME "Brolda Tandril local CA")
set(TANDRIL_FORCE_QUIT_PARAM "0x7a11" CACHE STRING "Tray quit command parameter that forces the quit")
# A development build honours a few environment variables that let tests
# point the agent at stand-ins for system files (TANDRIL_DEV_HOSTS_FILE), and
# takes --port and --port-file so that tests run agents side by side; a
# release build sets this OFF, ignores the variables and refuses the options.
option(TANDRIL_DEVELOPMENT_BUILD "Honour the development environment variables" ON)
if(TANDRIL_DEVELOPMENT_BUILD)
  set(TANDRIL_DEVELOPMENT_BUILD_BOOL true)
else()
  set(TANDRIL_DEVELOPMENT_BUILD_BOOL false)
endif()
set(TANDRIL_DEVKIT_DIR "${CMAKE_SOURCE_DIR}/build/devkit" CACHE PATH "Development trust kit folder")
set(TANDRIL_SIGNATURE_KEY_FILE "${TANDRIL_DEVKIT_DIR}/signing-pub.pem"
    CACHE FILEPATH "PEM public key that verifies domain statements")

if(NOT EXISTS "${TANDRIL_SIGNATURE_KEY_FILE}"
   AND TANDRIL_SIGNATURE_KEY_FILE STREQUAL "${TANDRIL_DEVKIT_DIR}/signing-pub.pem")
  message(STATUS "Making the development trust kit in ${TANDRIL_DEVKIT_DIR}")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/devkit" "${TANDRIL_DEVKIT_DIR}"
                  RESULT_VARIABLE devkit_rc)
  if(NOT devkit_rc EQUAL 0)
    message(FATAL_ERROR "scripts/devkit failed (${devkit_rc})")
  endif()
endif()
file(READ "${TANDRIL_SIGNATURE_KEY_FILE}" TANDRIL_SIGNATURE_KEY_PEM)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TANDRIL_SIGNATURE_KEY_FILE}")

set(TANDRIL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${TANDRIL_GENERATED_DIR}/tandril/build_config.h @ONLY)

# The domain-signature public key differs per checkout (each checkout makes
# its own trust kit), so it is compiled in one generated source file, not in
# the widely included header; src/trust/build_values.h declares it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_values.cpp.in
               ${TANDRIL_GENERATED_DIR}/build_values.cpp @ONLY)
add_library(tandril_build_values STATIC ${TANDRIL_GENERATED_DIR}/build_values.cpp)
target_include_directories(tandril_build_values PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tandril_build_values PRIVATE tandril_warnings)
