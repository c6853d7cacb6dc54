# SPDX-License-Identifier: MIT
# glibc on 32-bit little-endian MIPS, run here under qemu-mipsel.  With Debian's cross compiler
# (package g++-mipsel-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(cross_emulator qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
