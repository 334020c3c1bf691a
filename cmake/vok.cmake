# The warnings the tree's own code is compiled with; the libraries it uses
# and their headers are not the tree's to mend. Under ThreadSanitizer GCC
# warns that the tool cannot see the fences inside Boost.Asio's handlers:
# that is the tool's limit, and no code of ours uses a fence.
add_library(vok_warnings INTERFACE)
target_compile_options(vok_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter -Werror=unused-result
                                              $<$<BOOL:${VOK_WERROR}>:-Werror> $<$<BOOL:${VOK_TSAN}>:-Wno-tsan>)

# What every target of the tree is built with: the root of the source tree as
# its include directory (code includes "platform/base/error.h"), given on to
# what links a library, and the warnings, kept to the target itself.
# vok_library and vok_test call it; a target made by hand calls it too.
function(vok_target name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
  target_link_libraries(${name} PRIVATE vok_warnings)
endfunction()

# vok_library(NAME SOURCES a.cc b.cc DEPS other_target ...)
function(vok_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  vok_target(${name})
endfunction()

# The headers nearly every test file parses, GoogleTest's above all, compiled
# once for the whole suite: a test file spends most of its compile reading
# them. One target holds the compiled header and every test reuses it, which
# holds because the tests share their compile options; the few definitions a
# test adds of its own name nothing these headers use.
function(vok_test_pch)
  if(TARGET vok_test_pch)
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/vok_test_pch.cc)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The compiled header of the tests is made with this empty file.\n")
  endif()
  add_library(vok_test_pch OBJECT ${source})
  target_link_libraries(vok_test_pch PRIVATE GTest::gtest vok_fmt_headers)
  vok_target(vok_test_pch)
  target_precompile_headers(vok_test_pch PRIVATE
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <fstream> <functional> <iostream> <map> <memory>
    <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <utility> <vector>
    <fmt/format.h> <gtest/gtest.h>)
endfunction()

# vok_test(NAME SOURCES a_test.cc DEPS target ... [NOT_LISTED pattern]): one
# GoogleTest binary, each test case registered with CTest on its own. The
# cases that NOT_LISTED matches (a GoogleTest filter) are entry points that
# another case starts as a child process: they are not tests of their own,
# so CTest never lists them and a skip in its summary always means something.
function(vok_test name)
  cmake_parse_arguments(ARG "" "NOT_LISTED" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  vok_target(${name})
  vok_test_pch()
  target_precompile_headers(${name} REUSE_FROM vok_test_pch)
  set(filter "")
  if(ARG_NOT_LISTED)
    set(filter TEST_FILTER "-${ARG_NOT_LISTED}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${filter})
endfunction()

# Adds every folder below the given roots that holds a CMakeLists.txt,
# shallowest first, so nested packages need no registration of their own.
# vok_add_package_dirs(root ... [EXCLUDE_FROM_ALL] [ONLY regex]): with ONLY,
# just the folders whose path matches; with EXCLUDE_FROM_ALL, their targets
# are built only when something needs them.
function(vok_add_package_dirs)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "ONLY" "" ${ARGN})
  set(exclude "")
  if(ARG_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  foreach(root ${ARG_UNPARSED_ARGUMENTS})
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
         ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
    list(SORT lists)
    foreach(l ${lists})
      get_filename_component(dir ${l} DIRECTORY)
      if(NOT ARG_ONLY OR dir MATCHES "${ARG_ONLY}")
        add_subdirectory(${dir} ${exclude})
      endif()
    endforeach()
  endforeach()
endfunction()

if(VOK_TESTS)
  include(GoogleTest)
endif()
