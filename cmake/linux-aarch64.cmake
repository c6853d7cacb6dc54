# SPDX-License-Identifier: MIT
# glibc on 64-bit ARM, run here under qemu-aarch64.  With Debian's cross compiler (package
# g++-aarch64-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_emulator qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
