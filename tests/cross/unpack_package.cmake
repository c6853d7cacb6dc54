# SPDX-License-Identifier: MIT
# Unpacks a package that cpack made, as its user would, and finds the program in it:
#
#   cmake -DPACKAGE=file -DKIND=TGZ|ZIP|DEB -DINTO=folder -DPROGRAM=path/in/package
#         -DBUILT=program -DSOURCE=project -P unpack_package.cmake
#
# PACKAGE may be a pattern (a .deb's name holds the architecture dpkg gives); exactly one file
# must match it, and it must be newer than BUILT, the program of the build tree, so that a
# package left from an earlier build is never the one judged.  A .deb is unpacked by dpkg-deb,
# an archive by CMake's own tar.  The licence stands once in each (the .deb's as Debian's
# copyright file, an archive's as LICENSE), and the changelog is upstream's (CHANGELOG) in an
# archive, the Debian changelog (packaging/changelog) in the .deb, a native package.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
needs(PACKAGE KIND INTO PROGRAM BUILT SOURCE)

file(GLOB packages "${PACKAGE}")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${count} packages are ${PACKAGE}, not one: cpack makes it (the workflow "
                      "does, before its tests)")
endif()
if(NOT "${packages}" IS_NEWER_THAN "${BUILT}")
  message(FATAL_ERROR "${packages} is older than ${BUILT}: it holds an earlier build")
endif()

file(REMOVE_RECURSE "${INTO}")
file(MAKE_DIRECTORY "${INTO}")
if(KIND STREQUAL "DEB")
  find_program(DPKG_DEB dpkg-deb)
  if(NOT DPKG_DEB)
    message(FATAL_ERROR "a .deb is unpacked by dpkg-deb (package dpkg)")
  endif()
  execute_process(COMMAND ${DPKG_DEB} -x "${packages}" "${INTO}" COMMAND_ERROR_IS_FATAL ANY)
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${packages}" WORKING_DIRECTORY "${INTO}"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

# Its files, and no folder left empty, as one a file was taken out of would be.
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${INTO}" "${INTO}/*")
set(unpacked "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${INTO}/${entry}" AND NOT IS_SYMLINK "${INTO}/${entry}")
    file(GLOB inside "${INTO}/${entry}/*")
    if(NOT inside)
      message(FATAL_ERROR "${packages} holds an empty folder: ${entry}")
    endif()
  else()
    list(APPEND unpacked "${entry}")
  endif()
endforeach()
list(JOIN unpacked "\n  " listed)
message("${packages} holds:\n  ${listed}")
if(NOT EXISTS "${INTO}/${PROGRAM}" OR IS_DIRECTORY "${INTO}/${PROGRAM}")
  message(FATAL_ERROR "${packages} holds no ${PROGRAM}")
endif()

# A .deb whose program is linked to the C library depends on the library's package.
if(KIND STREQUAL "DEB")
  file(STRINGS "${INTO}/${PROGRAM}" needs_libc REGEX "^libc\\.so\\.6$" LIMIT_COUNT 1)
  execute_process(COMMAND ${DPKG_DEB} --field "${packages}" Depends OUTPUT_VARIABLE depends
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(needs_libc AND NOT depends MATCHES "(^|, )libc6( |,|$)")
    message(FATAL_ERROR "${PROGRAM} needs libc.so.6, but ${packages} depends on \"${depends}\", "
                        "not on libc6")
  endif()
endif()

set(licence LICENSE)
set(changelog CHANGELOG)
if(KIND STREQUAL "DEB")
  set(licence copyright)
  set(changelog packaging/changelog)
endif()
list(FILTER unpacked INCLUDE REGEX "/(LICENSE|copyright|changelog\\.gz)$")
list(TRANSFORM unpacked REPLACE "^.*/" "")
list(SORT unpacked)
set(expected ${licence} changelog.gz)
list(SORT expected)
if(NOT unpacked STREQUAL expected)
  message(FATAL_ERROR "${packages} holds ${unpacked} of the licence and changelog, not ${expected}")
endif()
expect_changelog("${INTO}" "${SOURCE}/${changelog}" "${packages}")
