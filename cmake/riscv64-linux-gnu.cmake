# SPDX-License-Identifier: MIT
# Cross-build for 64-bit RISC-V Linux (RV64GC boards) with Debian's cross
# compilers and the riscv64 C library they install. Only the static program
# is built for it (preset riscv64-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

set(PORVANTA_CROSS_TRIPLET riscv64-linux-gnu)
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
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -L ${PORVANTA_CROSS_ROOT})

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE riscv64)
