# SPDX-License-Identifier: MIT
# Hardened and reproducible by default, the way distributions build their
# own packages: every build gets these flags unless it is a sanitizer build
# (the sanitizers bring their own instrumentation and dislike some of them)
# or PORVANTA_HARDENING is turned off. They live here rather than in a
# packaging script so a plain `cmake -DCMAKE_BUILD_TYPE=Release` gets them.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(porvanta_hardening_default ON)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(porvanta_hardening_default OFF)
endif()
option(PORVANTA_HARDENING "Hardening and reproducibility flags" ${porvanta_hardening_default})

if(NOT PORVANTA_HARDENING OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

add_compile_options(-fstack-protector-strong)
# glibc's checked functions need the optimiser; an unoptimised build would
# only get a warning for them. -U first, so a packager's own
# -D_FORTIFY_SOURCE does not meet ours as a redefinition.
set(porvanta_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
# Level 3 also checks buffers whose size is known only at run time, which
# is what the socket calls here mostly see.
add_compile_options("$<${porvanta_optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
# Control-flow protection is -fcf-protection (CET) on x86 and pointer
# authentication with branch targets on arm64; each compiler takes its own.
# On arm64 that gives the program PAC and BTI instructions, and pointer
# authentication works with them, but BTI is not enforced: the linker marks
# a program for BTI (its GNU property note) only when every object linked
# in carries the mark, and Debian's static libstdc++ and libgcc and the C
# library's start files (crt1.o, crti.o) do not. readelf -n shows no
# "AArch64 feature" note on the program for that reason.
foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "PORVANTA_HAVE${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    add_compile_options(${flag})
  endif()
endforeach()

if(WIN32)
  # MinGW's checked functions and stack protector live in libssp, linked
  # statically like the rest. The PE linker marks the image for ASLR and
  # DEP by itself; the time stamp it would write is left out, so two builds
  # of the same source give the same file.
  add_link_options(-fstack-protector-strong -Wl,--no-insert-timestamp)
else()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  check_pie_supported(LANGUAGES CXX)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# No build path in the objects: debug information, __FILE__ and assertion
# texts name files relative to the source tree, so the output does not
# depend on where the tree was checked out. GCC tries the last-given map
# first, so the build tree (often inside the source tree) comes second.
add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
