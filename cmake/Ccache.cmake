# ccache, set up so that a fresh clone in another folder hits the objects
# another checkout put in the cache (CI builds a fresh clone in its own folder):
#   base_dir = the source root   absolute paths under it (source files, -I
#                                folders, the build folder) are rewritten to
#                                relative ones before hashing;
#   hash_dir = false             the working directory is not hashed;
#   -ffile-prefix-map            debug info and __FILE__ name "./..." instead of
#                                the checkout folder, so a cached object is
#                                right for every folder (ccache does not hash
#                                this option's path).
# ccache 4.7 (Debian 12) has no key=value command-line settings, so the
# launcher sets them through the environment.
option(TANDRIL_CCACHE "Compile through ccache when it is installed" ON)
find_program(CCACHE_PROGRAM ccache)
if(TANDRIL_CCACHE AND CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      ${CCACHE_PROGRAM})
endif()
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
