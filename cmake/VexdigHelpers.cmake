# Declaring libraries, programs and tests in one way for the whole tree.

# Warnings for our own code; foreign sources (grammars) are compiled without them.
set(VEXDIG_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(VEXDIG_SANITIZE)
  add_compile_options(-fsanitize=${VEXDIG_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VEXDIG_SANITIZE})
endif()

# vexdig_add_library(NAME ALIAS ns::name SOURCES ... [DEPS ...] [PUBLIC_INCLUDE dir])
function(vexdig_add_library name)
  cmake_parse_arguments(ARG "" "ALIAS;PUBLIC_INCLUDE" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${name})
  endif()
  if(NOT ARG_PUBLIC_INCLUDE)
    set(ARG_PUBLIC_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
  target_compile_options(${name} PRIVATE ${VEXDIG_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vexdig_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest binary; its cases are registered with CTest one by one.
function(vexdig_add_test name)
  if(NOT VEXDIG_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VEXDIG_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# vexdig_add_benchmark(NAME SOURCES ... [DEPS ...]): a Google Benchmark program.
function(vexdig_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VEXDIG_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
