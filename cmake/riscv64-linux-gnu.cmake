# SPDX-License-Identifier: MIT
# Cross-build for 64-bit RISC-V Linux (RV64GC boards) with Debian's cross
# compilers and the riscv64 C library they install. Only the static program
# is built for it (preset riscv64-static).
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(PORVANTA_CROSS_TRIPLET riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

# Its programs run here through qemu-user, with the cross root as the
# target's root for anything not linked in.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -L ${PORVANTA_CROSS_ROOT})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE riscv64)
