# SPDX-License-Identifier: MIT
# A build with Debian's flags compiles the program with those flags alone, as debhelper builds a
# package (build type None): a build type's own options after them, as Release's -O3 and
# -DNDEBUG, would win over Debian's -O2.  Every option on the program's compile line that sets
# code generation or the preprocessor (-O, -g, -f, -D, -U) must be one of DEBIAN, the flags the
# configure step took from dpkg-buildflags (cmake/debian-flags.cmake).
#   cmake -DBUILD=folder "-DDEBIAN=flags" -P check_debian_flags.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(BUILD DEBIAN)
separate_arguments(debian UNIX_COMMAND "${DEBIAN}")

file(READ "${BUILD}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(line "")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  if(file MATCHES "/tests/win32_test\\.cpp$")
    string(JSON line GET "${commands}" ${i} command)
  endif()
endforeach()
if(line STREQUAL "")
  message(FATAL_ERROR "${BUILD}/compile_commands.json has no line for tests/win32_test.cpp")
endif()

separate_arguments(options UNIX_COMMAND "${line}")
set(foreign "")
foreach(option IN LISTS options)
  if(option MATCHES "^-[OgfDU]" AND NOT option IN_LIST debian)
    list(APPEND foreign "${option}")
  endif()
endforeach()
if(foreign)
  list(JOIN foreign " " foreign)
  message(FATAL_ERROR "the program is compiled with ${foreign}, which Debian's flags are not:\n"
                      "${line}")
endif()
message("compiled with Debian's flags alone: ${line}")
