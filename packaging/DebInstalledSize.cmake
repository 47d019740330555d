# SPDX-License-Identifier: MIT
# CPack post-build script: gives each .deb the Installed-Size that
# dpkg-gencontrol would, counted from its files alone. CPack adds up the
# sizes the staging filesystem reports, directories included, and those
# are the filesystem's own (4 KiB each on ext4, a few bytes on tmpfs), so
# the same source built in a folder on disk and in one under a tmpfs /tmp
# gave different packages. Each package is unpacked and built again with
# dpkg-deb: the files, their modes and times stay as CPack made them, and
# SOURCE_DATE_EPOCH dates the archive members as before.
cmake_minimum_required(VERSION 3.25)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  # dpkg-gencontrol's rule: a file or a symbolic link by its size in KiB
  # rounded up, every other entry (a directory) as 1 KiB.
  set(kib 0)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  list(FILTER entries EXCLUDE REGEX "^DEBIAN(/|$)")
  foreach(name IN LISTS entries)
    set(entry "${tree}/${name}")
    if(IS_SYMLINK "${entry}")
      file(READ_SYMLINK "${entry}" target)
      string(LENGTH "${target}" bytes)
    elseif(IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
      continue()
    else()
      file(SIZE "${entry}" bytes)
    endif()
    math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
  endforeach()

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  # dpkg-deb refuses a control folder that a strict umask left closed.
  file(CHMOD "${tree}/DEBIAN" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(REMOVE "${deb}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
  message(STATUS "${deb}: Installed-Size ${kib}")
endforeach()
