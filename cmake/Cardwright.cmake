# Shared build settings and helpers for the Cardwright targets.

# The source tree as seen from the build folder: a compiler cache may hand the compiler paths
# relative to the build folder (ccache with CCACHE_BASEDIR).
file(RELATIVE_PATH _cw_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
# Without a trailing slash, so that the map below ends in exactly one.
string(REGEX REPLACE "/+$" "" _cw_source_from_build "${_cw_source_from_build}")

add_library(cw_options INTERFACE)
target_compile_options(cw_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough
  # Hardware faults are turned into C++ exceptions thrown from signal handlers.
  -fnon-call-exceptions
  # Raise sites record file names relative to the source tree.
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(_cw_source_from_build)
  target_compile_options(cw_options INTERFACE -fmacro-prefix-map=${_cw_source_from_build}/=)
endif()
if(CW_WERROR)
  target_compile_options(cw_options INTERFACE -Werror)
endif()
if(CW_SANITIZE)
  list(JOIN CW_SANITIZE "," _cw_san)
  target_compile_options(cw_options INTERFACE -fsanitize=${_cw_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(cw_options INTERFACE -fsanitize=${_cw_san})
endif()
if(CW_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CW_BUILD_FUZZ needs clang (libFuzzer): configure with the fuzz preset")
  endif()
  # Every library carries the coverage instrumentation libFuzzer steers by; only the fuzz
  # targets link the fuzzer itself (-fsanitize=fuzzer).
  target_compile_options(cw_options INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(cw_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
target_compile_options(cw_options INTERFACE -fno-omit-frame-pointer)
target_link_options(cw_options INTERFACE -rdynamic)

# cw_library(<ns> [DEPS lib...] [SYSTEM_DEPS lib...] [SUBDIRS folder...])
# One static library per namespace: every .cpp in the folder, in its posix/ half and in the
# SUBDIRS folders a library arranged by concern keeps its sources in.
function(cw_library ns)
  cmake_parse_arguments(A "" "" "DEPS;SYSTEM_DEPS;SUBDIRS" ${ARGN})
  set(_subdirs)
  foreach(_d IN LISTS A_SUBDIRS)
    list(APPEND _subdirs ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/*.cpp)
  endforeach()
  file(GLOB _src CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${_subdirs}
    ${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/impl/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ae1/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/firmware/*.cpp)
  set(_t cw_${ns})
  if(_src)
    add_library(${_t} STATIC ${_src})
    target_include_directories(${_t} PUBLIC ${PROJECT_SOURCE_DIR}/libs ${PROJECT_SOURCE_DIR})
    target_link_libraries(${_t} PUBLIC cw_options ${A_DEPS} ${A_SYSTEM_DEPS})
  else()
    add_library(${_t} INTERFACE)
    target_include_directories(${_t} INTERFACE ${PROJECT_SOURCE_DIR}/libs ${PROJECT_SOURCE_DIR})
    target_link_libraries(${_t} INTERFACE cw_options ${A_DEPS} ${A_SYSTEM_DEPS})
  endif()
  add_library(cw::${ns} ALIAS ${_t})
endfunction()

# cw_tests(<name> DIR <folder> LIBS lib... [RUNNER program])
# One test program per folder: every *_test.cpp in it is built, so a test source
# can never sit in the tree unbuilt. RUNNER, when given, starts the program (for listing
# and for running its tests).
function(cw_tests name)
  cmake_parse_arguments(A "" "DIR;RUNNER" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${A_DIR}/*_test.cpp ${A_DIR}/*Fixture*.cpp ${A_DIR}/support/*.cpp)
  if(NOT _src)
    return()
  endif()
  # Every program sets up its own scratch folders and variables (tests/support).
  add_executable(test_${name} ${_src} ${PROJECT_SOURCE_DIR}/tests/support/TestEnvironment.cpp)
  target_link_libraries(test_${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main cw_options)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE CW_TEST_ROOT="${CMAKE_BINARY_DIR}/test-tmp/${name}")
  if(A_RUNNER)
    set_target_properties(test_${name} PROPERTIES CROSSCOMPILING_EMULATOR "${A_RUNNER}")
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60)
endfunction()
