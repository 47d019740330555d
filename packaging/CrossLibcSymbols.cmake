# SPDX-License-Identifier: MIT
# The Depends of a cross-built package come from dpkg-shlibdeps, which reads
# the C library's package. Debian's cross C library (libc6-arm64-cross)
# carries a shlibs file only, which asks for its own version (2.41 on Debian
# 13) whatever the program uses; the native libc6 carries a symbols file,
# which maps each symbol version to the release that brought it
# (GLIBC_2.34 -> 2.34), so the dependency is what the program really needs.
# This gives the cross libraries that symbols file: copies of them in a
# package build tree in the build folder (a copy, not a link, or
# dpkg-shlibdeps would follow it to the installed package and its shlibs),
# with DEBIAN/symbols made from their own version definitions, and
# dpkg-shlibdeps looks for them there.
set(porvanta_cross_libc ${CMAKE_BINARY_DIR}/cross-libc)
set(libc ${PORVANTA_CROSS_ROOT}/lib/libc.so.6)
execute_process(COMMAND dpkg-query -S ${libc} OUTPUT_VARIABLE owner RESULT_VARIABLE status
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT CMAKE_OBJDUMP)
  message(FATAL_ERROR "the cross C library ${libc} (or objdump for it) is missing")
endif()
string(REGEX REPLACE ":.*" "" owner "${owner}")
execute_process(COMMAND dpkg-query --control-show ${owner} shlibs OUTPUT_VARIABLE shlibs
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${owner} has no shlibs file to take the package names from")
endif()

# objdump -T: "0000000000045c30 g    DF .text  00000000000000a8  GLIBC_2.17  memcmp",
# the version in brackets when it is not the default one.
set(porvanta_symbol_lines [=[
NF >= 2 && !index($0, "*UND*") && $(NF - 1) ~ /^[(]?GLIBC_[0-9]/ {
  version = $(NF - 1); gsub(/[()]/, "", version)
  number = version; sub(/^GLIBC_/, "", number)
  print " " $NF "@" version " " number
}]=])
set(symbols "")
string(REGEX MATCHALL "[^\n]+" lines "${shlibs}")
foreach(line IN LISTS lines)
  # "libc 6 libc6:arm64 (>= 2.41)": library, soname version, dependency.
  if(NOT line MATCHES "^([^ ]+) ([^ ]+) ([^ ]+)")
    continue()
  endif()
  set(soname ${CMAKE_MATCH_1}.so.${CMAKE_MATCH_2})
  set(package ${CMAKE_MATCH_3})
  if(NOT EXISTS ${PORVANTA_CROSS_ROOT}/lib/${soname})
    continue()
  endif()
  # Each symbol the library defines, at the version it came in, as a
  # native symbols file lists it: " memcmp@GLIBC_2.17 2.17".
  execute_process(COMMAND ${CMAKE_OBJDUMP} -T ${PORVANTA_CROSS_ROOT}/lib/${soname}
                  COMMAND awk "${porvanta_symbol_lines}"
                  OUTPUT_VARIABLE entries RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR entries STREQUAL "")
    continue()
  endif()
  file(COPY ${PORVANTA_CROSS_ROOT}/lib/${soname} DESTINATION ${porvanta_cross_libc}/lib
       FOLLOW_SYMLINK_CHAIN)
  string(APPEND symbols "${soname} ${package} #MINVER#\n${entries}")
endforeach()
file(WRITE ${porvanta_cross_libc}/DEBIAN/symbols "${symbols}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${porvanta_cross_libc}/lib)
