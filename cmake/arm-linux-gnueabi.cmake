# SPDX-License-Identifier: MIT
# Cross-build for 32-bit ARM Linux with software floating point (armel)
# with Debian's cross compilers and the armel C library they install. Its
# code is for ARMv5TE, which every later core runs: the ARMv6 Raspberry Pi
# 1, Zero and Zero W, whose 32-bit Raspberry Pi OS cannot run the armhf
# program (ARMv7, Thumb-2, VFPv3). Only the static program is built for it
# (preset armel-static).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PORVANTA_CROSS_TRIPLET arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

# Its programs run here through qemu-user as an ARMv6 core (the Pi 1's).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176 -L ${PORVANTA_CROSS_ROOT})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armel)
