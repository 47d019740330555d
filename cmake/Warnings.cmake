# SPDX-License-Identifier: MIT
# Every target of ours gets the same warning set; presets decide about -Werror.
add_library(porvanta_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(porvanta_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(PORVANTA_WERROR)
    target_compile_options(porvanta_warnings INTERFACE -Werror)
  endif()
endif()
