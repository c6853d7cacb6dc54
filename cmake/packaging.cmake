# SPDX-License-Identifier: MIT
# What is installed, and the packages made of it through the package presets: a .tar.gz (a .zip
# for Windows) named for the platform and C runtime it is built for, and for the native build a
# .deb, whose dependencies dpkg-shlibdeps computes from the program.  Every package is the same
# bytes from any clone of the same commit: its times are the last commit's (SOURCE_DATE_EPOCH,
# where the environment does not set it), and nothing in it depends on the build's folder.

# The C library the program is built on, for the archive's name and the tests, where the
# toolchain file or the command line does not name it (WIN32_TEST_RUNTIME): the program is built
# once at configure time with the same toolchain and flags, and told by the marks each C library
# leaves in it (cmake/runtimes.cmake).
if(NOT WIN32_TEST_RUNTIME)
  include(${PROJECT_SOURCE_DIR}/cmake/runtimes.cmake)
  set(runtime_probe ${CMAKE_BINARY_DIR}/runtime-probe/win32_test${CMAKE_EXECUTABLE_SUFFIX})
  try_compile(runtime_probe_built ${CMAKE_BINARY_DIR}/runtime-probe
              SOURCES ${PROJECT_SOURCE_DIR}/tests/win32_test.cpp
              CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON
              COPY_FILE ${runtime_probe} OUTPUT_VARIABLE runtime_probe_log)
  set(WIN32_TEST_RUNTIME "")
  if(runtime_probe_built)
    runtimes_in(${runtime_probe} runtime_probe_runtimes runtime_probe_marks)
    list(LENGTH runtime_probe_runtimes runtime_probe_count)
    if(runtime_probe_count EQUAL 1)
      set(WIN32_TEST_RUNTIME ${runtime_probe_runtimes})
    endif()
  endif()
  if(WIN32_TEST_RUNTIME)
    message(STATUS "C runtime: ${WIN32_TEST_RUNTIME}, told by the program built at configure "
                   "time")
  else()
    message(STATUS "C runtime: not told by the program built at configure time (name it with "
                   "-DWIN32_TEST_RUNTIME=glibc, musl, dietlibc, msvcrt or ucrt)")
  endif()
endif()

# Every folder is GNUInstallDirs', as given on the command line, typed or not.  Only a build
# that makes the project's own .deb puts the docs, by default, in the folder of Debian's package,
# win32-test (Debian's names have no underscore).
if("DEB" IN_LIST WIN32_TEST_PACKAGES AND NOT DEFINED CACHE{CMAKE_INSTALL_DOCDIR})
  set(CMAKE_INSTALL_DOCDIR share/doc/win32-test CACHE PATH "Documentation (DOCDIR)")
endif()
include(GNUInstallDirs)
# The licence goes where Fedora's and Arch's packages keep licences; Debian's keep theirs in the
# machine-readable copyright file instead (WIN32_TEST_INSTALL_COPYRIGHT), in the docs folder.
set(WIN32_TEST_INSTALL_LICENSEDIR ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}
    CACHE STRING "The licence's folder (relative to the prefix, or absolute)")
if(WIN32_TEST_INSTALL_LICENSEDIR STREQUAL "")
  message(FATAL_ERROR "WIN32_TEST_INSTALL_LICENSEDIR is empty: it is the folder the licence is "
                      "installed in (${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME} where "
                      "not given), relative to the prefix or absolute")
endif()
install(TARGETS win32_test RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped program keeps no section that its run does not use, as Debian's own packages
# (dh_strip) keep none: the C library's start files bring the compiler's .comment.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:win32_test>\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${WIN32_TEST_INSTALL_LICENSEDIR})
if(WIN32_TEST_INSTALL_COPYRIGHT)
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The manual page and the changelogs compressed as Debian wants them: at the highest level, and
# without the name and time of the file in the header.  The changelog installed is upstream's
# (CHANGELOG); the project's own .deb, a native package, holds its Debian changelog
# (packaging/changelog) under the same name instead, put in place by cpack-staging.cmake.
find_program(GZIP gzip)
if(NOT GZIP)
  message(FATAL_ERROR "gzip is needed to compress the manual page and the changelog")
endif()
set(compressed "")
foreach(source win32_test.1 CHANGELOG packaging/changelog)
  string(TOLOWER ${source} document)
  string(REPLACE "packaging/" "debian-" document ${document})
  add_custom_command(OUTPUT ${document}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${document}
    COMMAND ${GZIP} -9nf ${document}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed ${document}.gz)
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/win32_test.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where the install puts each file, for the install tests (tests/cross/check_install.cmake).
file(CONFIGURE OUTPUT install-folders.cmake CONTENT [[
set(PREFIX "@CMAKE_INSTALL_PREFIX@")
set(BINDIR "@CMAKE_INSTALL_BINDIR@")
set(MANDIR "@CMAKE_INSTALL_MANDIR@")
set(DOCDIR "@CMAKE_INSTALL_DOCDIR@")
set(LICENSEDIR "@WIN32_TEST_INSTALL_LICENSEDIR@")
set(COPYRIGHT "@WIN32_TEST_INSTALL_COPYRIGHT@")
]] @ONLY)
# What cpack-staging.cmake looks for among the staged files.
set(CPACK_WIN32_TEST_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/debian-changelog.gz)
set(CPACK_WIN32_TEST_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_WIN32_TEST_LICENSE ${WIN32_TEST_INSTALL_LICENSEDIR}/LICENSE)

string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" package_system)
# A program built for the MSVC ABI (cl, clang-cl) is told from MinGW's on the same runtime.
if(MSVC)
  string(APPEND package_system "-msvc")
endif()
if(WIN32_TEST_RUNTIME)
  string(APPEND package_system "-${WIN32_TEST_RUNTIME}")
endif()
# Kept apart for the tests of the packages: include(CPack) leaves the source package's name in
# CPACK_PACKAGE_FILE_NAME.
set(package_file_name ${PROJECT_NAME}-${PROJECT_VERSION}-${package_system})
set(CPACK_PACKAGE_FILE_NAME ${package_file_name})
# The kinds of package that the package presets make, and that the tests then unpack.
if(WIN32_TEST_PACKAGES)
  set(CPACK_GENERATOR ${WIN32_TEST_PACKAGES})
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check that file lengths and descriptor states come out right")
# Debian shows the description as it stands, on terminals of 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "win32_test checks, on the machine and filesystem where it runs, whether a few
POSIX file functions report file lengths and descriptor states correctly: an
append measured by fstat(), the same append measured by lseek(), stat() and
fstat() agreeing on an open file, and a write through the descriptor of a
closed stream failing. It prints a plain-text report with a verdict for each
check, for people who port C code to new platforms, C runtimes and filesystems.
.
It works in the current folder, where it creates and removes the files
fstat.dat, stat_fstat.dat and closed_write_test.txt.")
# Who packages the program fills this in; the default names a role, not a person.
set(WIN32_TEST_MAINTAINER "win32_test package maintainers <maintainers@example.org>"
    CACHE STRING "The packages' maintainer, as NAME <ADDRESS>")
set(CPACK_PACKAGE_CONTACT "${WIN32_TEST_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME win32-test)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The last commit's time, or, outside a git checkout (a release's source archive), that of the
# top CMakeLists.txt as the archive gave it; cpack takes it where the environment has none.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                OUTPUT_VARIABLE WIN32_TEST_SOURCE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE git_status ERROR_QUIET)
if(NOT git_status EQUAL 0 OR NOT WIN32_TEST_SOURCE_DATE MATCHES "^[0-9]+$")
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt WIN32_TEST_SOURCE_DATE "%s" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack-options.cmake.in
               ${CMAKE_BINARY_DIR}/cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack-staging.cmake)
# The source archive (the package_source target) holds what `git archive` of the last commit
# holds, under win32_test-VERSION/: CPack copies the source folder but for its history and the
# build folders, and the staging script takes out whatever the commit does not hold (a build
# folder of another name, a file not added).  Outside a git checkout it holds the folder but for
# those and a user's presets.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_pattern "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${source_pattern}/(\\.git|build|build-tests)/"
                              "^${source_pattern}/CMakeUserPresets\\.json$")
set(CPACK_WIN32_TEST_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
