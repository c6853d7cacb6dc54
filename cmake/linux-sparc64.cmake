# SPDX-License-Identifier: MIT
# glibc on 64-bit big-endian SPARC, run here under qemu-sparc64.  With Debian's cross compiler
# (package g++-sparc64-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet sparc64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR sparc64)
set(cross_emulator qemu-sparc64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
