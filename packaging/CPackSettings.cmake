# SPDX-License-Identifier: MIT
# CPack: `cpack -G DEB` in a Linux release build makes porvanta and
# porvanta-dialog; `cpack -G ZIP` in the Windows release build makes the zip
# and its .sha256. With SOURCE_DATE_EPOCH set, both give the same bytes for
# the same source wherever it lies (scripts/package.sh sets it from the last
# commit).
set(CPACK_PACKAGE_NAME porvanta)
set(CPACK_PACKAGE_VENDOR "The Porvanta developers")
set(CPACK_PACKAGE_CONTACT "${PORVANTA_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Texts as written, quotes and all.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/;/\\\\.cache/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "porvanta-${PROJECT_VERSION}-win64")
  # One flat zip: porvanta.exe, README.txt, LICENSE.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_COMPONENTS_ALL console)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL console)
  if(TARGET porvanta_dialog_qt)
    list(APPEND CPACK_COMPONENTS_ALL dialog)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PORVANTA_MAINTAINER}")
  # Depends computed by dpkg-shlibdeps from what the binaries link.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # Installed-Size counted from the packages' files, not from the folder
  # they were staged in (see the script).
  set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebInstalledSize.cmake")

  set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME porvanta)
  set(CPACK_DEBIAN_CONSOLE_DESCRIPTION [=[test whether a TCP or UDP port can be reached
Porvanta tells whether one TCP or UDP port on one computer can be reached
from another, through whatever firewalls lie between them. The same program
runs on both ends: on the computer that owns the port it takes the port and
answers one probe; on the other it keeps trying to connect, or to exchange
one byte over UDP, until it gets through or the time-out runs out.

Every run ends with one fixed line and an exit status, so scripts can wait
for a service or check a firewall rule with it. This package holds the
console program, which needs no graphical toolkit; the test dialog is in
porvanta-dialog.]=])

  # -i names porvanta-dialog when its module is missing; apt shows the
  # suggestion too. Only where the dialog is built (not on arm64).
  if(TARGET porvanta_dialog_qt)
    set(CPACK_DEBIAN_CONSOLE_PACKAGE_SUGGESTS porvanta-dialog)
  endif()

  set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME porvanta-dialog)
  set(CPACK_COMPONENT_DIALOG_DEPENDS console)
  # Without qt6-wayland the dialog opens on X only; with it, on Wayland too.
  # Without Qt's SVG icon engine the window shows the icon built into the
  # module, not the one in the desktop's icon theme. Debian 13 ships the
  # engine in qt6-svg-plugins, Debian 12 in libqt6svg6 itself.
  set(CPACK_DEBIAN_DIALOG_PACKAGE_RECOMMENDS "qt6-wayland, qt6-svg-plugins | libqt6svg6")
  set(CPACK_DEBIAN_DIALOG_DESCRIPTION [=[test dialog for the Porvanta port tester
Porvanta tells whether one TCP or UDP port on one computer can be reached
from another. This package adds its test dialog, opened with "porvanta -i"
or from the desktop's menu: a small Qt window with a list of well-known
services, a countdown and the result in a message box.]=])
endif()

include(CPack)
