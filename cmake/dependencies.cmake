# Every library from outside the tree is found here and nowhere else, and the
# ones the program links are reached through a target of our own (vok_<name>),
# so that one decision, VOK_STATIC_LINK, says how the whole program links.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Asio and Beast, headers only; platform/net keeps them inside its .cc files.
find_package(Boost 1.74 REQUIRED)
find_package(fmt 9 REQUIRED CONFIG)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(FYAML REQUIRED IMPORTED_TARGET libfyaml)
find_library(PUGIXML_SHARED NAMES pugixml REQUIRED)
if(VOK_TESTS)
  find_package(GTest REQUIRED)
  # The emitter's tests read what it writes back with a reader of another
  # make; the program itself reads YAML through libfyaml.
  find_package(yaml-cpp REQUIRED)
  # The fakes and the end-to-end tests.
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
endif()
if(VOK_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Loading shared libraries is most of a short run's cost (mapping them,
# binding them and faulting their pages in), so a release build links every
# library statically, the C and C++ runtimes too. The sanitizer builds, the
# ThreadSanitizer one included, link the shared libraries their runtimes
# want. Where an archive is missing, the whole program links the shared way.
set(VOK_STATIC_LINK OFF)
if(NOT VOK_SANITIZE AND NOT VOK_TSAN)
  find_library(UTF8PROC_STATIC NAMES libutf8proc.a)
  find_library(FYAML_STATIC NAMES libfyaml.a)
  find_library(RE2_STATIC NAMES libre2.a)
  find_library(PUGIXML_STATIC NAMES libpugixml.a)
  find_library(LIBC_STATIC NAMES libc.a)
  set(vok_missing_archives "")
  foreach(archive UTF8PROC_STATIC FYAML_STATIC RE2_STATIC PUGIXML_STATIC LIBC_STATIC)
    if(NOT ${archive})
      list(APPEND vok_missing_archives ${archive})
    endif()
  endforeach()
  if(NOT vok_missing_archives)
    set(VOK_STATIC_LINK ON)
  endif()
endif()

# OpenSSL through CMake's own module, which keeps what it found in the cache:
# a build folder reconfigured from one kind of link to the other looks again.
macro(vok_find_openssl static)
  set(OPENSSL_USE_STATIC_LIBS ${static})
  foreach(lib OPENSSL_SSL_LIBRARY OPENSSL_CRYPTO_LIBRARY)
    if(("${${lib}}" MATCHES "\\.a$") AND NOT OPENSSL_USE_STATIC_LIBS)
      unset(${lib} CACHE)
    elseif(NOT ("${${lib}}" MATCHES "\\.a$") AND OPENSSL_USE_STATIC_LIBS)
      unset(${lib} CACHE)
    endif()
  endforeach()
  find_package(OpenSSL 3 ${ARGN})
endmacro()
if(VOK_STATIC_LINK)
  vok_find_openssl(TRUE QUIET)
  if(NOT OpenSSL_FOUND)
    list(APPEND vok_missing_archives OPENSSL_STATIC)
    set(VOK_STATIC_LINK OFF)
  endif()
endif()
if(NOT VOK_STATIC_LINK)
  vok_find_openssl(FALSE REQUIRED)
endif()
if(vok_missing_archives)
  list(JOIN vok_missing_archives ", " vok_missing_archives)
  message(WARNING "no static archive found (${vok_missing_archives}): the program links shared libraries")
endif()

add_library(vok_openssl INTERFACE)
target_link_libraries(vok_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)

# fmt's headers, without FMT_HEADER_ONLY: its implementation is compiled once,
# into platform_base (platform/base/fmt.cc), which is what vok_fmt adds.
add_library(vok_fmt_headers INTERFACE)
target_include_directories(vok_fmt_headers INTERFACE
                           $<TARGET_PROPERTY:fmt::fmt-header-only,INTERFACE_INCLUDE_DIRECTORIES>)
add_library(vok_fmt INTERFACE)
target_link_libraries(vok_fmt INTERFACE vok_fmt_headers platform_base)

add_library(vok_utf8proc INTERFACE)
add_library(vok_fyaml INTERFACE)
add_library(vok_re2 INTERFACE)
add_library(vok_pugixml INTERFACE)
if(VOK_STATIC_LINK)
  target_link_libraries(vok_utf8proc INTERFACE ${UTF8PROC_STATIC})
  target_compile_definitions(vok_utf8proc INTERFACE UTF8PROC_STATIC)
  target_link_libraries(vok_fyaml INTERFACE ${FYAML_STATIC})
  target_include_directories(vok_fyaml INTERFACE ${FYAML_INCLUDE_DIRS})
  target_link_libraries(vok_re2 INTERFACE ${RE2_STATIC} Threads::Threads)
  target_include_directories(vok_re2 INTERFACE ${RE2_INCLUDE_DIRS})
  target_link_libraries(vok_pugixml INTERFACE ${PUGIXML_STATIC})
  add_link_options(-static-libstdc++ -static-libgcc)
else()
  target_link_libraries(vok_utf8proc INTERFACE PkgConfig::UTF8PROC)
  target_link_libraries(vok_fyaml INTERFACE PkgConfig::FYAML)
  target_link_libraries(vok_re2 INTERFACE PkgConfig::RE2)
  target_link_libraries(vok_pugixml INTERFACE ${PUGIXML_SHARED})
endif()

if(VOK_TESTS)
  # Only the tests use it: its archive where there is one, and the shared
  # library otherwise, whichever way the program links.
  add_library(vok_yamlcpp INTERFACE)
  find_library(YAMLCPP_STATIC NAMES libyaml-cpp.a)
  if(VOK_STATIC_LINK AND YAMLCPP_STATIC)
    target_link_libraries(vok_yamlcpp INTERFACE ${YAMLCPP_STATIC})
    target_include_directories(vok_yamlcpp INTERFACE $<TARGET_PROPERTY:yaml-cpp,INTERFACE_INCLUDE_DIRECTORIES>)
  else()
    target_link_libraries(vok_yamlcpp INTERFACE yaml-cpp)
  endif()
endif()
