# Build options shared by every folder.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

option(KATO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KATO_TSAN "Build with ThreadSanitizer" OFF)
option(KATO_FUZZ "Build the fuzz targets (clang only)" OFF)

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# The checking trees (sanitizers, fuzzing) need line tables and function names for symbolized
# stack traces, not full debug info: -g1 halves their objects and shortens compiling and linking
# by about a quarter. -DKATO_DEBUG_LEVEL=2 brings back what a debugger wants.
if(KATO_SANITIZE OR KATO_TSAN OR KATO_FUZZ)
  set(KATO_DEBUG_LEVEL 1 CACHE STRING "Debug information level (-g<level>) of RelWithDebInfo")
else()
  set(KATO_DEBUG_LEVEL 2 CACHE STRING "Debug information level (-g<level>) of RelWithDebInfo")
endif()
foreach(lang C CXX)
  string(REGEX REPLACE "(^| )-g[0-9]?( |$)" "\\1-g${KATO_DEBUG_LEVEL}\\2"
         CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
endforeach()

# lld links the large sanitized test programs in a third of the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KATO_HAVE_LLD)
if(KATO_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
if(KATO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KATO_FUZZ)
  # The libraries carry the fuzzer's coverage hooks; only the targets link its driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KATO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# kato_glob(VAR dir [EXCLUDE names...]): the .cpp files directly in dir.
function(kato_glob var dir)
  cmake_parse_arguments(G "" "" "EXCLUDE" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  foreach(ex IN LISTS G_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "/${ex}$")
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()
