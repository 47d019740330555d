# SPDX-License-Identifier: MIT
# libseccomp, for the console program's system-call filter: the imported
# target porvanta::seccomp. A static program (PORVANTA_STATIC_PROGRAM) links
# libseccomp.a; any other links the shared library, and its Debian package
# then depends on libseccomp2.
#
# A cross-build finds the target's libseccomp where Debian's multiarch
# installs it (libseccomp-dev:arm64: /usr/lib/aarch64-linux-gnu), outside
# the cross root, and its one header in /usr/include, the same for every
# architecture. That folder is searched after the cross compiler's own, so
# that nothing else of the build machine's headers comes in.
if(PORVANTA_STATIC_PROGRAM)
  set(porvanta_seccomp_names libseccomp.a)
else()
  set(porvanta_seccomp_names seccomp)
endif()
if(CMAKE_CROSSCOMPILING AND PORVANTA_CROSS_TRIPLET)
  find_library(PORVANTA_SECCOMP_LIBRARY NAMES ${porvanta_seccomp_names}
               PATHS /usr/lib/${PORVANTA_CROSS_TRIPLET} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(PORVANTA_SECCOMP_INCLUDE_DIR seccomp.h
            PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(porvanta_seccomp_package "libseccomp-dev:${CMAKE_SYSTEM_PROCESSOR}")
else()
  find_library(PORVANTA_SECCOMP_LIBRARY NAMES ${porvanta_seccomp_names})
  find_path(PORVANTA_SECCOMP_INCLUDE_DIR seccomp.h)
  set(porvanta_seccomp_package libseccomp-dev)
endif()
if(NOT PORVANTA_SECCOMP_LIBRARY OR NOT PORVANTA_SECCOMP_INCLUDE_DIR)
  # No quiet fallback: a program built without its filter would look
  # confined and not be.
  message(FATAL_ERROR "libseccomp not found (package ${porvanta_seccomp_package}; "
                      "scripts/deps.sh build installs it)")
endif()

add_library(porvanta::seccomp INTERFACE IMPORTED)
target_link_libraries(porvanta::seccomp INTERFACE ${PORVANTA_SECCOMP_LIBRARY})
if(CMAKE_CROSSCOMPILING)
  target_compile_options(porvanta::seccomp INTERFACE "SHELL:-idirafter ${PORVANTA_SECCOMP_INCLUDE_DIR}")
else()
  target_include_directories(porvanta::seccomp SYSTEM INTERFACE ${PORVANTA_SECCOMP_INCLUDE_DIR})
endif()
