# SPDX-License-Identifier: MIT
# Cross-build for 64-bit ARM Linux (Raspberry Pi OS, arm64 servers) with
# Debian's cross compilers and the arm64 C library they install.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PORVANTA_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

# arm64 programs built here run through qemu-user, which takes the target's
# dynamic loader and C library from the cross root. The C library must come
# from there too, not only the loader: should an arm64 package of Debian's
# own be installed beside the cross root (any :arm64 development package
# brings libc6:arm64), the loader's search would find that package's
# libc.so.6 first, of another build than the loader itself, and threaded
# programs hang. LD_LIBRARY_PATH puts the cross root first.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${PORVANTA_CROSS_ROOT}
    -E LD_LIBRARY_PATH=${PORVANTA_CROSS_ROOT}/lib)

# The Debian packages of this build are for arm64; dpkg-shlibdeps reads the
# target's C library from the cross root (packaging/CrossLibcSymbols.cmake).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
