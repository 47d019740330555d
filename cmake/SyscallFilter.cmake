# SPDX-License-Identifier: MIT
# The console program's system-call filter, compiled at build time: a small
# tool, built for and run on the build machine with its libseccomp
# (libseccomp-dev), turns the allow-list (src/platform/confine/syscall_filter_rules.h)
# into the BPF programs of the target's architecture, and the program embeds
# them. libseccomp can write a filter for any architecture it knows, so a
# cross build needs none of its target's; the program links no libseccomp.
#
# Sets PORVANTA_FILTER_ARCH (libseccomp's name of the target architecture,
# empty where there is no program for it), PORVANTA_FILTER_COMPILER (the
# tool) and PORVANTA_FILTER_HEADER (the generated header).
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" porvanta_processor)
if(porvanta_processor MATCHES "^(x86_64|amd64)$")
  set(PORVANTA_FILTER_ARCH x86_64 CACHE INTERNAL "")
elseif(porvanta_processor MATCHES "^(aarch64|arm64)$")
  set(PORVANTA_FILTER_ARCH aarch64 CACHE INTERNAL "")
elseif(porvanta_processor MATCHES "^(arm|armhf|armv[5-8].*)$")
  # 32-bit arm, EABI (Debian's armhf and armel).
  set(PORVANTA_FILTER_ARCH arm CACHE INTERNAL "")
elseif(porvanta_processor STREQUAL "riscv64")
  set(PORVANTA_FILTER_ARCH riscv64 CACHE INTERNAL "")
else()
  set(PORVANTA_FILTER_ARCH "" CACHE INTERNAL "")
  message(STATUS "No system-call filter for ${CMAKE_SYSTEM_PROCESSOR}: the console program confines itself without it")
  return()
endif()

# The build machine's compiler: the project's own, or in a cross build the
# host's c++.
if(CMAKE_CROSSCOMPILING)
  find_program(PORVANTA_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH)
  if(NOT PORVANTA_HOST_CXX)
    message(FATAL_ERROR "No C++ compiler for the build machine (package g++), which the "
                        "system-call filter's compiler needs")
  endif()
  set(porvanta_host_cxx ${PORVANTA_HOST_CXX})
else()
  set(porvanta_host_cxx ${CMAKE_CXX_COMPILER})
endif()
find_path(PORVANTA_HOST_SECCOMP_INCLUDE_DIR seccomp.h PATHS /usr/include /usr/local/include
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT PORVANTA_HOST_SECCOMP_INCLUDE_DIR)
  # No quiet fallback: a program built without its filter would look
  # confined and not be.
  message(FATAL_ERROR "libseccomp not found on the build machine (package libseccomp-dev; "
                      "scripts/deps.sh build installs it): the system-call filter is compiled with it")
endif()

set(porvanta_filter_sources ${PROJECT_SOURCE_DIR}/src/platform/confine/syscall_filter_compiler.cpp)
set(porvanta_filter_rules ${PROJECT_SOURCE_DIR}/src/platform/confine/syscall_filter_rules.h)
# Cached, for the test that runs the compiler again.
set(PORVANTA_FILTER_COMPILER ${CMAKE_BINARY_DIR}/tools/syscall_filter_compiler CACHE INTERNAL "")
set(PORVANTA_FILTER_HEADER ${CMAKE_BINARY_DIR}/src/generated/syscall_filter_program.h)
set(porvanta_filter_flags -std=c++20 -O1 -Wall -Wextra)
if(PORVANTA_WERROR)
  list(APPEND porvanta_filter_flags -Werror)
endif()
if(NOT PORVANTA_HOST_SECCOMP_INCLUDE_DIR STREQUAL "/usr/include")
  # Only where it is not the compiler's own: naming that one again would
  # put it before the C++ library's wrappers of the C headers.
  list(APPEND porvanta_filter_flags -isystem ${PORVANTA_HOST_SECCOMP_INCLUDE_DIR})
endif()
# Not add_executable: in a cross build that would build it for the target,
# and in the sanitizer builds with their run-times.
add_custom_command(OUTPUT ${PORVANTA_FILTER_COMPILER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools
  COMMAND ${porvanta_host_cxx} ${porvanta_filter_flags} -I${PROJECT_SOURCE_DIR}/src
          ${porvanta_filter_sources} -lseccomp -o ${PORVANTA_FILTER_COMPILER}
  DEPENDS ${porvanta_filter_sources} ${porvanta_filter_rules}
  COMMENT "Building the system-call filter's compiler for the build machine"
  VERBATIM)
add_custom_command(OUTPUT ${PORVANTA_FILTER_HEADER}
  COMMAND ${PORVANTA_FILTER_COMPILER} ${PORVANTA_FILTER_ARCH} header ${PORVANTA_FILTER_HEADER}
  DEPENDS ${PORVANTA_FILTER_COMPILER}
  COMMENT "Compiling the system-call filter for ${PORVANTA_FILTER_ARCH}"
  VERBATIM)
