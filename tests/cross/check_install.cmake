# SPDX-License-Identifier: MIT
# Installs a build tree into a scratch prefix and holds what lands there to the README's list:
#
#   cmake -DBUILD=folder -DWORK=folder -DREADME=README.md -DPROGRAM=win32_test[.exe]
#         -DCOPYRIGHT=ON|OFF -P check_install.cmake
#
# The README lists each installed file on a line of its own, as PREFIX/path; the program's line
# names it without a suffix, and Debian's copyright file is installed only with COPYRIGHT=ON.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(BUILD WORK README PROGRAM COPYRIGHT)

file(STRINGS "${README}" expected REGEX "^PREFIX/")
list(TRANSFORM expected REPLACE "^PREFIX/" "")
list(TRANSFORM expected REPLACE "^bin/win32_test$" "bin/${PROGRAM}")
if(COPYRIGHT)
  list(APPEND expected share/doc/win32-test/copyright)
endif()
list(SORT expected)

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${WORK}"
                COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE installed RELATIVE "${WORK}" "${WORK}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  list(JOIN installed "\n  " installed)
  list(JOIN expected "\n  " expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nnot what the README lists:\n  ${expected}")
endif()
