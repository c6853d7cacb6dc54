# SPDX-License-Identifier: MIT
# glibc on 64-bit big-endian IBM Z, run here under qemu-s390x.  With Debian's cross compiler
# (package g++-s390x-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_emulator qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
