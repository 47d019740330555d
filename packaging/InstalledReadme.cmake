# SPDX-License-Identifier: MIT
# The README as it is installed under share/doc/porvanta: the source tree's
# page less what only makes sense beside the source. There a link to
# docs/ or a command such as scripts/deps.sh leads nowhere, so the blocks
# between "<!-- source tree only -->" and "<!-- end source tree only -->"
# are left out, and so are the examples' test comments, which only the
# test suite reads.
#   cmake -DREADME=README.md -DOUTPUT=build/.../README.md -P InstalledReadme.cmake
cmake_minimum_required(VERSION 3.25)
set(start_marker "<!-- source tree only -->\n")
set(end_marker "<!-- end source tree only -->\n")

file(READ "${README}" rest)
set(kept "")
while(TRUE)
  string(FIND "${rest}" "${start_marker}" start)
  string(FIND "${rest}" "${end_marker}" end)
  if(start EQUAL -1)
    if(NOT end EQUAL -1)
      message(FATAL_ERROR "${README}: \"${end_marker}\" without its start")
    endif()
    string(APPEND kept "${rest}")
    break()
  endif()
  if(end EQUAL -1 OR end LESS start)
    message(FATAL_ERROR "${README}: the source-tree-only blocks do not pair up")
  endif()
  string(SUBSTRING "${rest}" 0 ${start} before)
  string(APPEND kept "${before}")
  string(LENGTH "${end_marker}" end_length)
  math(EXPR after "${end} + ${end_length}")
  string(SUBSTRING "${rest}" ${after} -1 rest)
endwhile()

string(REGEX REPLACE "\n[ ]*<!-- test:[^\n]*-->" "" kept "${kept}")
# Where a block was taken out, the blank lines around it meet.
string(REGEX REPLACE "\n\n\n+" "\n\n" kept "${kept}")
string(REGEX REPLACE "\n\n+$" "\n" kept "${kept}")
file(WRITE "${OUTPUT}" "${kept}")
