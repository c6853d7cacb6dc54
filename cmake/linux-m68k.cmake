# SPDX-License-Identifier: MIT
# glibc on 32-bit big-endian Motorola 68k, run here under qemu-m68k.  With Debian's cross compiler
# (package g++-m68k-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet m68k-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR m68k)
set(cross_emulator qemu-m68k)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
