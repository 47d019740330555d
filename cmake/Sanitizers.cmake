# SPDX-License-Identifier: MIT
# A sanitizer build: PORVANTA_SANITIZERS names the checks as -fsanitize=
# takes them (the asan preset "address,undefined", tsan "thread"). Whatever
# differs in such a build asks this variable, never the flags.
if(NOT PORVANTA_SANITIZERS)
  return()
endif()
# Every object of the build is instrumented, the tests' included.
add_compile_options(-fsanitize=${PORVANTA_SANITIZERS} -fno-omit-frame-pointer)
add_link_options(-fsanitize=${PORVANTA_SANITIZERS})
string(REPLACE "," ";" porvanta_sanitizer_list "${PORVANTA_SANITIZERS}")
if("undefined" IN_LIST porvanta_sanitizer_list)
  # Undefined behaviour ends the program instead of being reported only.
  add_compile_options(-fno-sanitize-recover=all)
endif()
