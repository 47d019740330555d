# SPDX-License-Identifier: MIT
# The fuzz preset's compiler: a clang whose runtime has libFuzzer. Debian
# ships libFuzzer for one clang per release (14 on Debian 12, 19 on 13;
# scripts/deps.sh installs it), so the newest clang++-NN with it is taken,
# or the compiler given with -DCMAKE_CXX_COMPILER.
if(NOT CMAKE_CXX_COMPILER)
  foreach(version RANGE 14 40)
    find_program(clang clang++-${version} NO_CACHE)
    if(NOT clang)
      continue()
    endif()
    execute_process(COMMAND ${clang} -print-runtime-dir OUTPUT_VARIABLE runtime
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(GLOB fuzzer "${runtime}/libclang_rt.fuzzer*.a")
    if(fuzzer)
      set(CMAKE_CXX_COMPILER ${clang})
    endif()
  endforeach()
  if(NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "no clang++-NN with libFuzzer found (scripts/deps.sh test installs one)")
  endif()
endif()
