# SPDX-License-Identifier: MIT
# What every cross-build with Debian's cross compilers shares; the toolchain
# files set CMAKE_SYSTEM_PROCESSOR and PORVANTA_CROSS_TRIPLET, then include
# this. The target's C library and headers come from the cross root that
# Debian's libc6-dev-<arch>-cross installs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${PORVANTA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PORVANTA_CROSS_TRIPLET}-g++)

set(PORVANTA_CROSS_ROOT /usr/${PORVANTA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${PORVANTA_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
