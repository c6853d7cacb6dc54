# SPDX-License-Identifier: MIT
# glibc on 64-bit little-endian MIPS of release 6, whose instruction encodings differ from the
# earlier releases', run here under qemu-mips64el, which takes the processor from the program.
# With Debian's cross compiler (package g++-mipsisa64r6el-linux-gnuabi64) and qemu-user; the rest
# is linux-glibc.cmake.
set(cross_triplet mipsisa64r6el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64r6el)
set(cross_emulator qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
