# SPDX-License-Identifier: MIT
# The tests need more than the build: GoogleTest, and for the dialog's Qt
# tests Qt's Test module and its private Gui part (qt6-base-private-dev,
# whose headers include xkbcommon's: libxkbcommon-dev). A plain build
# without them still makes the program and the module; porvanta_tests_missing
# names what is not there, and the tests are then left out.
set(porvanta_tests_missing "")
if(CMAKE_CROSSCOMPILING)
  # Cross-builds compile the googletest package's sources for the target.
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    list(APPEND porvanta_tests_missing "GoogleTest's sources (googletest)")
  endif()
else()
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND porvanta_tests_missing "GoogleTest (libgtest-dev, libgmock-dev)")
  endif()
endif()

if(TARGET porvanta_dialog_qt)
  find_package(Qt6 QUIET COMPONENTS Test Gui)
  set(usable TRUE)
  foreach(target Qt6::Test Qt6::CorePrivate Qt6::GuiPrivate XKB::XKB)
    if(NOT TARGET ${target})
      set(usable FALSE)
    endif()
  endforeach()
  # The private targets are defined with Qt's public package; only their
  # header folders show whether the private headers are installed.
  if(usable)
    foreach(target Qt6::CorePrivate Qt6::GuiPrivate)
      get_target_property(folders ${target} INTERFACE_INCLUDE_DIRECTORIES)
      foreach(folder IN LISTS folders)
        if(NOT folder MATCHES "^\\$<" AND NOT EXISTS "${folder}")
          set(usable FALSE)
        endif()
      endforeach()
    endforeach()
  endif()
  if(NOT usable)
    list(APPEND porvanta_tests_missing
         "Qt's Test module and private Gui headers (qt6-base-private-dev, libxkbcommon-dev)")
  endif()
endif()
