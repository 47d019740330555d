# SPDX-License-Identifier: MIT
# Cross-build for 32-bit ARM Linux with hardware floating point (armhf:
# ARMv7 and later, the Raspberry Pi 2 and newer on 32-bit Raspberry Pi OS)
# with Debian's cross compilers and the armhf C library they install. Only
# the static program is built for it (preset armhf-static); the ARMv6 Pis
# take the armel one (cmake/arm-linux-gnueabi.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PORVANTA_CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

# Its programs run here through qemu-user, with the cross root as the
# target's root for anything not linked in.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${PORVANTA_CROSS_ROOT})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
