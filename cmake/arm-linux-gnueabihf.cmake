# SPDX-License-Identifier: MIT
# Cross-build for 32-bit ARM Linux with hardware floating point (armhf:
# 32-bit Raspberry Pi OS, ARMv7 boards) with Debian's cross compilers and
# the armhf C library they install. Only the static program is built for it
# (preset armhf-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(PORVANTA_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${PORVANTA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PORVANTA_CROSS_TRIPLET}-g++)

# Debian's cross packages put the target's headers and libraries here.
set(PORVANTA_CROSS_ROOT /usr/${PORVANTA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${PORVANTA_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Its programs run here through qemu-user, with the cross root as the
# target's root for anything not linked in.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${PORVANTA_CROSS_ROOT})

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
