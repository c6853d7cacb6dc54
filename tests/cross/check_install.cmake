# SPDX-License-Identifier: MIT
# Installs a build tree into a scratch folder, as a package build does (DESTDIR, the prefix and
# folders the build was configured with), and holds what lands there to the README's list:
#
#   cmake -DBUILD=folder -DWORK=folder -DREADME=README.md -DPROGRAM=win32_test[.exe]
#         [-DPREFIX=path] [-DDOCDIR=folder] ... -P check_install.cmake
#
# The README lists each installed file on a line of its own, as FOLDER/path, where FOLDER is one
# of BINDIR, MANDIR, DOCDIR and LICENSEDIR: each as the build was configured with
# (BUILD/install-folders.cmake), under its prefix unless absolute.  The program's line names it
# without a suffix, and Debian's copyright file is installed only where the build installs it.
# A folder given here is one a packager asked for: the install must put the files there.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
needs(BUILD WORK README PROGRAM)
# A folder given with -D is the one a packager asked for, which the build must have kept.
set(folders PREFIX BINDIR MANDIR DOCDIR LICENSEDIR)
foreach(folder IN LISTS folders)
  if(DEFINED ${folder})
    set(asked_${folder} "${${folder}}")
  endif()
endforeach()
include(${BUILD}/install-folders.cmake)
foreach(folder IN LISTS folders)
  if(DEFINED asked_${folder})
    set(${folder} "${asked_${folder}}")
  endif()
endforeach()

file(STRINGS "${README}" expected REGEX "^(BINDIR|MANDIR|DOCDIR|LICENSEDIR)/")
if(NOT expected)
  message(FATAL_ERROR "${README} lists no installed file")
endif()
list(TRANSFORM expected REPLACE "^BINDIR/win32_test$" "BINDIR/${PROGRAM}")
if(COPYRIGHT)
  list(APPEND expected DOCDIR/copyright)
endif()
foreach(folder IN LISTS folders)
  if(folder STREQUAL "PREFIX")
    continue()
  endif()
  cmake_path(ABSOLUTE_PATH ${folder} BASE_DIRECTORY "${PREFIX}" NORMALIZE OUTPUT_VARIABLE path)
  string(REGEX REPLACE "^/" "" path "${path}")
  list(TRANSFORM expected REPLACE "^${folder}/" "${path}/")
endforeach()
list(SORT expected)

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK}
                        ${CMAKE_COMMAND} --install "${BUILD}"
                COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE installed RELATIVE "${WORK}" "${WORK}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  list(JOIN installed "\n  " installed)
  list(JOIN expected "\n  " expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nnot what the README lists:\n  ${expected}")
endif()

# Each compressed file as Debian wants it: at the highest level, with no file name and no time
# in its header, so that two builds a second apart give the same bytes.
foreach(file IN LISTS installed)
  if(file MATCHES "\\.gz$")
    file(READ "${WORK}/${file}" header LIMIT 10 HEX)
    string(SUBSTRING "${header}" 6 2 flags)
    string(SUBSTRING "${header}" 8 8 time)
    string(SUBSTRING "${header}" 16 2 level)
    math(EXPR named "0x${flags} & 8")
    if(NOT named EQUAL 0 OR NOT time STREQUAL "00000000" OR NOT level STREQUAL "02")
      message(FATAL_ERROR "${file}: its gzip header holds a file's name (flags ${flags}) or a "
                          "time (${time}), or a level below the highest (${level}, not 02)")
    endif()
  endif()
endforeach()

# The changelog installed is upstream's.
cmake_path(ABSOLUTE_PATH README OUTPUT_VARIABLE source)
cmake_path(GET source PARENT_PATH source)
expect_changelog("${WORK}" "${source}/CHANGELOG" "the install")
