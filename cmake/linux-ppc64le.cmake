# SPDX-License-Identifier: MIT
# glibc on 64-bit little-endian POWER, run here under qemu-ppc64le.  With Debian's cross compiler
# (package g++-powerpc64le-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(cross_emulator qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
