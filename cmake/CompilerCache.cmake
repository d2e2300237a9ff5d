# The compiler cache: ccache launches every C and C++ compilation when it is installed (a build
# without it works the same). Paths below the checkout are hashed relative to it, and the build
# folder's name is mapped out of the debug information, so a clone in another folder (as CI
# makes) hits the entries an earlier clone left. The test programs' precompiled headers are
# cached too: the sloppiness lets a unit that includes one (made moments before, its macros
# checked by the compiler) hit.
option(VEXDIG_CCACHE "Compile through ccache when it is installed" ON)
find_program(VEXDIG_CCACHE_PROGRAM ccache)
if(VEXDIG_CCACHE AND VEXDIG_CCACHE_PROGRAM)
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${VEXDIG_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()
