# SPDX-License-Identifier: MIT
# glibc on 64-bit little-endian MIPS (the n64 ABI), run here under qemu-mips64el.  `uname -m` says
# mips64 for either byte order, so the processor is named as Debian names it.  With Debian's cross
# compiler (package g++-mips64el-linux-gnuabi64) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(cross_emulator qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
