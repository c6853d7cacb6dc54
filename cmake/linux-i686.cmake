# SPDX-License-Identifier: MIT
# glibc on 32-bit x86.  It runs on this x86-64 machine as it is, beside the native build.  With
# Debian's cross compiler (package g++-i686-linux-gnu); the rest is linux-glibc.cmake.
set(cross_triplet i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
