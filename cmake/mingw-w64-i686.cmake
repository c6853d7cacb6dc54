# SPDX-License-Identifier: MIT
# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-i686); the
# programs built run here under 32-bit Wine (package wine32, of the i386 architecture), in a
# 32-bit Wine prefix.
set(mingw_triplet i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WIN32_TEST_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
