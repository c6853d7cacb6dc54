# SPDX-License-Identifier: MIT
# Beside the native build, the same source is built for 64-bit Windows with MinGW-w64 and its
# report checked under Wine: with WIN32_TEST_WINDOWS=ON, or AUTO where the cross compiler and
# Wine are on this machine.  Where AUTO finds them missing, the Windows tests are reported as
# skipped, with the reason; the configure output says which it is.
include(ExternalProject)

find_program(MINGW_CXX x86_64-w64-mingw32-g++)
find_program(WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(WINE64 wine64)

if(MINGW_CXX AND WINE64)
  message(STATUS "Windows build: on, with ${MINGW_CXX}, tested under ${WINE64}")
  # The sub-build lives in ExternalProject's own folder, windows_build-prefix: a plain build in
  # build/ must not take build/windows, the windows preset's tree.  It is configured without the
  # flags a distribution's build puts in the environment for its own compiler (MinGW's linker
  # refuses Debian's and Fedora's -z relro); its toolchain file gives it its own.
  ExternalProject_Add(windows_build
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    CMAKE_COMMAND ${CMAKE_COMMAND} -E env --unset=CPPFLAGS --unset=CFLAGS --unset=CXXFLAGS
                  --unset=LDFLAGS ${CMAKE_COMMAND}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DBUILD_TESTING=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS <BINARY_DIR>/win32_test.exe)
  ExternalProject_Get_Property(windows_build BINARY_DIR)
  set(CROSS_TESTS windows)
  set(CROSS_PROGRAM ${BINARY_DIR}/win32_test.exe)
  set(CROSS_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run)
  set(CROSS_RUNTIME msvcrt)
  set(CROSS_WINEARCH win64)
  set(CROSS_PROBE "")
  set(CROSS_NARROW_PROBE "")
  set(CROSS_STRICT_PROGRAM "")
  set(CROSS_BOUND "")
  set(CROSS_FILESYSTEMS "")
  set(CROSS_PACKAGES "")
  set(CROSS_FLAG_SETS "")
  set(CROSS_INSTALL OFF)
  add_subdirectory(tests/cross tests/windows)
else()
  set(missing "")
  if(NOT MINGW_CXX)
    string(APPEND missing " x86_64-w64-mingw32-g++ (g++-mingw-w64-x86-64)")
  endif()
  if(NOT WINE64)
    string(APPEND missing " wine64 (wine64)")
  endif()
  if(WIN32_TEST_WINDOWS STREQUAL "ON")
    message(FATAL_ERROR "WIN32_TEST_WINDOWS=ON, but the Windows build needs${missing}")
  endif()
  message(STATUS "Windows build: off, since it needs${missing}")
  add_skipped(windows.report "the Windows build needs${missing}")
endif()
