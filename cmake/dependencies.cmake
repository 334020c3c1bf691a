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
add_library(vok_eh_pool INTERFACE)
if(VOK_STATIC_LINK)
  target_link_libraries(vok_utf8proc INTERFACE ${UTF8PROC_STATIC})
  target_compile_definitions(vok_utf8proc INTERFACE UTF8PROC_STATIC)
  target_link_libraries(vok_fyaml INTERFACE ${FYAML_STATIC})
  target_include_directories(vok_fyaml INTERFACE ${FYAML_INCLUDE_DIRS})
  target_link_libraries(vok_re2 INTERFACE ${RE2_STATIC} Threads::Threads)
  target_include_directories(vok_re2 INTERFACE ${RE2_INCLUDE_DIRS})
  # pugixml's one static initializer makes the empty node set its XPath code
  # hands back, in every start of the program; its call lands in the middle
  # of the archive's one 140 KB code section, two windows of pages that no
  # short run needs otherwise. A copy of the archive has the initializer
  # taken off the list the C runtime runs and named, so that the program
  # runs it itself before it first parses a document (sdk/kiln/morv/xml.cc).
  find_program(VOK_OBJCOPY objcopy REQUIRED)
  set(pugixml_deferred ${CMAKE_BINARY_DIR}/deps/libpugixml.a)
  add_custom_command(OUTPUT ${pugixml_deferred}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/deps
                     COMMAND ${VOK_OBJCOPY} --remove-section=.init_array
                             --redefine-sym=_GLOBAL__sub_I_pugixml.cpp=vok_pugixml_static_init
                             --globalize-symbol=vok_pugixml_static_init ${PUGIXML_STATIC} ${pugixml_deferred}
                     DEPENDS ${PUGIXML_STATIC}
                     COMMENT "pugixml archive with its static initializer run on demand")
  add_custom_target(vok_pugixml_deferred DEPENDS ${pugixml_deferred})
  add_dependencies(vok_pugixml vok_pugixml_deferred)
  target_link_libraries(vok_pugixml INTERFACE ${pugixml_deferred})
  target_compile_definitions(vok_pugixml INTERFACE VOK_PUGIXML_DEFERRED_INIT)
  add_link_options(-static-libstdc++ -static-libgcc)
  # The C++ runtime keeps 71 KB of memory in reserve for the exceptions it
  # must still be able to throw once the heap is exhausted, taken from the
  # heap in every start; the heap's layout around it costs three fresh pages
  # (a tenth of a short run) that help, version and completion never use.
  # The program links its own copy of that runtime object, with the
  # initializer off the start-up list and named, and takes the reserve
  # itself before a command's action runs (internal/cli/root.cc); until
  # then an exception thrown with the heap exhausted ends the program.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                  OUTPUT_VARIABLE vok_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_AR} t ${vok_libstdcxx} OUTPUT_VARIABLE vok_libstdcxx_members)
  if(vok_libstdcxx_members MATCHES "(^|\n)eh_alloc\.o\n")
    set(eh_pool_dir ${CMAKE_BINARY_DIR}/deps/eh_alloc)
    set(eh_pool_deferred ${CMAKE_BINARY_DIR}/deps/eh_alloc_deferred.o)
    add_custom_command(OUTPUT ${eh_pool_deferred}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${eh_pool_dir}
                       COMMAND ${CMAKE_COMMAND} -E chdir ${eh_pool_dir} ${CMAKE_AR} x ${vok_libstdcxx} eh_alloc.o
                       COMMAND ${VOK_OBJCOPY} --remove-section=.init_array --remove-section=.rela.init_array
                               --redefine-sym=_GLOBAL__sub_I_eh_alloc.cc=vok_eh_pool_static_init
                               --globalize-symbol=vok_eh_pool_static_init ${eh_pool_dir}/eh_alloc.o
                               ${eh_pool_deferred}
                       DEPENDS ${vok_libstdcxx}
                       COMMENT "the C++ runtime's exception reserve, made on demand")
    add_custom_target(vok_eh_pool_deferred DEPENDS ${eh_pool_deferred})
    add_dependencies(vok_eh_pool vok_eh_pool_deferred)
    target_link_libraries(vok_eh_pool INTERFACE ${eh_pool_deferred})
    target_compile_definitions(vok_eh_pool INTERFACE VOK_EH_POOL_DEFERRED_INIT)
  endif()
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
