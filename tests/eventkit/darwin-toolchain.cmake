# Configures the macOS build on Linux, for check.sh: CMake takes its Apple
# branch and writes the compile commands a Mac would run, while the headers
# are Linux's, GNUstep's Foundation and our declarations (include/) in place
# of the SDK. Nothing configured this way is meant to be built or linked.
#   cmake -S . -B DIR -G Ninja -DCMAKE_TOOLCHAIN_FILE=tests/eventkit/darwin-toolchain.cmake
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(_clangxx NAMES $ENV{CLANGXX} clang++ REQUIRED NO_CACHE)
set(CMAKE_CXX_COMPILER ${_clangxx})
set(CMAKE_OBJCXX_COMPILER ${_clangxx})
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-darwin)
set(CMAKE_OBJCXX_COMPILER_TARGET x86_64-apple-darwin)
# No Apple linker or tools here: CMake's own probes compile, never link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
find_program(CMAKE_INSTALL_NAME_TOOL true)
set(_here ${CMAKE_CURRENT_LIST_DIR})
# No SDK either: the headers below stand in for every slice's.
set(CMAKE_OSX_SYSROOT ${_here}/darwin)
# libSystem has the threads; the probe would compile against glibc.
set(CMAKE_HAVE_PTHREAD_H 1 CACHE INTERNAL "")
set(CMAKE_HAVE_LIBC_PTHREAD 1 CACHE INTERNAL "")
# The test libraries' CMake packages are Linux's; their headers are all the
# check reads.
set(CMAKE_LIBRARY_ARCHITECTURE x86_64-linux-gnu)

# The C and C++ headers of the Linux target of each processor stand in for
# the SDK's: -Xarch_ hands each slice its own.
execute_process(COMMAND ${_clangxx} -print-resource-dir OUTPUT_VARIABLE _resource OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_system "-nostdinc++ -U__nonnull -D_GNU_SOURCE")
foreach(_pair "x86_64=x86_64-linux-gnu" "arm64=aarch64-linux-gnu")
  string(REPLACE "=" ";" _pair "${_pair}")
  list(GET _pair 0 _arch)
  list(GET _pair 1 _linux)
  execute_process(COMMAND ${_clangxx} --target=${_linux} -x c++ -std=c++20 -E -v /dev/null
                  OUTPUT_QUIET ERROR_VARIABLE _search)
  string(REGEX MATCH "<[.][.][.]> search starts here:\n(.*)\nEnd of search" _search "${_search}")
  string(REPLACE "\n" ";" _search "${CMAKE_MATCH_1}")
  set(_shim ${_here}/darwin)
  foreach(_dir IN LISTS _search)
    string(STRIP "${_dir}" _dir)
    # Darwin's placement of C declarations (darwin/) goes below the C++
    # library's headers, whose <cstdlib> reaches <stdlib.h> by #include_next.
    if(_shim AND NOT _dir MATCHES "/c[+][+]/")
      string(APPEND _system " -Xarch_${_arch} -isystem${_shim}")
      set(_shim "")
    endif()
    if(_dir AND NOT _dir STREQUAL "${_resource}/include")
      string(APPEND _system " -Xarch_${_arch} -isystem${_dir}")
    endif()
  endforeach()
endforeach()

# GNUstep's Foundation, on GCC's Objective-C runtime, which clang does not
# search by itself; the runtime named to clang is one it accepts ARC for.
execute_process(COMMAND gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS
                OUTPUT_VARIABLE _gnustep OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _gnustep)
  set(_gnustep /usr/include/GNUstep)
endif()
execute_process(COMMAND ${_clangxx} -v -fsyntax-only -x c++ /dev/null OUTPUT_QUIET ERROR_VARIABLE _gcc)
string(REGEX MATCH "Selected GCC installation: ([^\n]*)" _gcc "${_gcc}")
set(_objc "-fblocks -fobjc-runtime=gnustep-1.9 -fobjc-exceptions"
          "-DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_RUNTIME=1 -D_NATIVE_OBJC_EXCEPTIONS"
          "-isystem ${_here}/gnustep -isystem ${_gnustep} -idirafter ${CMAKE_MATCH_1}/include"
          "-include ${_here}/gnustep/gaps.h -I ${_here}/include")
list(JOIN _objc " " _objc)

set(CMAKE_CXX_FLAGS_INIT "${_system}")
set(CMAKE_OBJCXX_FLAGS_INIT "${_system} ${_objc}")
