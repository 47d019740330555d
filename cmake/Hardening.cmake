# SPDX-License-Identifier: MIT
# Hardened and reproducible by default, as distributions build their own
# packages, so that a plain `cmake -DCMAKE_BUILD_TYPE=Release` gets it too.
# Sanitizer builds go without: their instrumentation clashes with some of it.
# Every target of ours links porvanta_hardening through porvanta_core.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(PORVANTA_HARDENING "Hardening and reproducibility flags" ${porvanta_unsanitized})

add_library(porvanta_hardening INTERFACE)
if(NOT PORVANTA_HARDENING OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

# _FORTIFY_SOURCE needs the optimiser, and level 3 also checks buffers whose
# size is known only at run time, as the socket calls' mostly are. -U
# first, so a packager's own -D_FORTIFY_SOURCE is no redefinition.
set(porvanta_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
target_compile_options(porvanta_hardening INTERFACE
  -fstack-protector-strong
  "$<${porvanta_optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
# Control-flow protection: CET on x86, pointer authentication and branch
# targets on arm64. BTI stays unenforced there: the linker marks a program
# for it only when every object carries the mark, and Debian's static
# libstdc++, libgcc and C start files do not.
foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "PORVANTA_HAVE${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    target_compile_options(porvanta_hardening INTERFACE ${flag})
  endif()
endforeach()

if(WIN32)
  # MinGW's checked functions and stack protector live in libssp. The PE
  # linker's time stamp would make two builds of one source differ.
  target_link_options(porvanta_hardening INTERFACE -fstack-protector-strong -Wl,--no-insert-timestamp)
else()
  # A default for every target, not a flag: the static program turns it off.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  check_pie_supported(LANGUAGES CXX)
  target_link_options(porvanta_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()

# No build path in the output, so it does not depend on where the tree was
# checked out. GCC tries the last-given map first, so the build tree (often
# inside the source tree) comes second.
target_compile_options(porvanta_hardening INTERFACE
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
