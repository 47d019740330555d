# SPDX-License-Identifier: MIT
# Cross-build for 64-bit ARM Linux (Raspberry Pi OS, arm64 servers) with
# Debian's cross compilers and the arm64 C library they install.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(PORVANTA_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${PORVANTA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PORVANTA_CROSS_TRIPLET}-g++)

# Debian's cross packages put the target's headers and libraries here.
set(PORVANTA_CROSS_ROOT /usr/${PORVANTA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${PORVANTA_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# arm64 programs built here run through qemu-user, which takes the target's
# dynamic loader and C library from the cross root. The loader looks in
# /lib/aarch64-linux-gnu first, which the cross root lacks, and qemu then
# opens the machine's own folder of that name: where dpkg has the arm64
# architecture (libc6:arm64, a library's :arm64 development package), that
# is another build of the C library than the loader's, and a program mixing
# the two hangs in its first pthread_create. LD_LIBRARY_PATH points the
# loader at the cross root's own /lib first.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${PORVANTA_CROSS_ROOT} -E LD_LIBRARY_PATH=/lib)

# The Debian packages of this build are for arm64; dpkg-shlibdeps reads the
# target's C library from the cross root (packaging/CrossLibcSymbols.cmake).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
