# The warnings the tree's own code is compiled with; the libraries it uses
# and their headers are not the tree's to mend. Under ThreadSanitizer GCC
# warns that the tool cannot see the fences inside Boost.Asio's handlers:
# that is the tool's limit, and no code of ours uses a fence.
add_library(vok_warnings INTERFACE)
target_compile_options(vok_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter -Werror=unused-result
                                              $<$<BOOL:${VOK_WERROR}>:-Werror> $<$<BOOL:${VOK_TSAN}>:-Wno-tsan>)

# What every target of the tree is built with: the root of the source tree as
# its include directory (code includes "platform/base/error.h"), given on to
# what links a library, the warnings, kept to the target itself, and
# -pthread, which RE2's package gives the units that use it: with it every
# unit sees the same macros, so one compiled header serves them all (it
# defines _REENTRANT, which no header the tree reads looks at).
# vok_library and vok_test call it; a target made by hand calls it too.
function(vok_target name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
  target_link_libraries(${name} PRIVATE vok_warnings)
  if(VOK_PCH)
    target_compile_options(${name} PRIVATE -pthread)
  endif()
endfunction()

# A compiled header, made once by the target `name` from an empty source, for
# other targets to reuse (REUSE_FROM): it holds because the tree's targets
# share their compile options, and the definitions a target adds of its own
# name nothing such headers use (GCC refuses a header whose macros differ,
# and -Winvalid-pch says so).
function(vok_pch_target name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  set(source ${PROJECT_BINARY_DIR}/${name}.cc)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The compiled header ${name} is made with this empty file.\n")
  endif()
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  vok_target(${name})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# The standard headers most files of the tree read, and fmt's: a file spends
# much of its compile parsing them. Only the sanitizer builds use compiled
# headers: the release program is compiled as it always was, since at -O3
# GCC 12 inlines differently with one (and then warns falsely, of a
# std::string's bounds).
if(VOK_SANITIZE OR VOK_TSAN)
  set(VOK_PCH ON)
else()
  set(VOK_PCH OFF)
endif()
set(VOK_COMMON_HEADERS
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <fstream> <functional> <iostream> <map> <memory>
    <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <utility> <vector> <fmt/format.h>)

# Every build compiles each library's sources eight at a time, joined into
# one file (a unity build): a file's own code is small beside the headers it
# reads and the templates it instantiates, and a run of scripts/test compiles
# every library three times on a machine that may have two cores. Files
# joined this way share one scope, so two of a library's files never define
# the same file-local name. The release program too: at -O3 its 287 steps
# took some 23 CPU-minutes, joined its 119 take about 10, and GCC 12 warns of
# nothing in them (its false warning of a std::string's bounds came with a
# compiled header, which the release build still does without).
set(VOK_UNITY ON)

# vok_library(NAME SOURCES a.cc b.cc DEPS other_target ...)
function(vok_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  vok_target(${name})
  if(VOK_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(VOK_PCH)
    if(NOT TARGET vok_library_pch)
      vok_pch_target(vok_library_pch HEADERS ${VOK_COMMON_HEADERS} DEPS vok_fmt_headers)
    endif()
    target_precompile_headers(${name} REUSE_FROM vok_library_pch)
  endif()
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
  # GoogleTest's headers above all: a test file spends most of its compile
  # reading them.
  if(VOK_PCH)
    if(NOT TARGET vok_test_pch)
      vok_pch_target(vok_test_pch HEADERS ${VOK_COMMON_HEADERS} <gtest/gtest.h> DEPS GTest::gtest vok_fmt_headers)
    endif()
    target_precompile_headers(${name} REUSE_FROM vok_test_pch)
  endif()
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
