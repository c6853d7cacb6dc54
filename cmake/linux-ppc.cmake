# SPDX-License-Identifier: MIT
# glibc on 32-bit big-endian POWER, run here under qemu-ppc.  Its status queries reach the host as
# statx.  With Debian's cross compiler (package g++-powerpc-linux-gnu) and qemu-user; the rest is
# linux-glibc.cmake.
set(cross_triplet powerpc-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc)
set(cross_emulator qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
