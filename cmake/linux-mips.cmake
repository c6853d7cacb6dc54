# SPDX-License-Identifier: MIT
# glibc on 32-bit big-endian MIPS (the o32 ABI), run here under qemu-mips.  With Debian's cross
# compiler (package g++-mips-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet mips-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(cross_emulator qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
