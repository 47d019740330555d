# SPDX-License-Identifier: MIT
# Cross-build for 64-bit Windows with MinGW-w64. The -posix compilers are the
# ones whose C++ library has std::thread; the win32 flavour does not.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PORVANTA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PORVANTA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PORVANTA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PORVANTA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PORVANTA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: porvanta.exe and the test programs then need no MinGW
# DLL beside them, only what every Windows installation ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run through Wine, in the prefix and the wineserver that the
# test run's fixture sets up (see tests/windows).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
