# SPDX-License-Identifier: MIT
# glibc on 64-bit big-endian POWER, run here under qemu-ppc64.  With Debian's cross compiler
# (package g++-powerpc64-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet powerpc64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64)
set(cross_emulator qemu-ppc64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
