# SPDX-License-Identifier: MIT
# glibc on 32-bit big-endian PA-RISC, run here under qemu-hppa.  With Debian's cross compiler
# (package g++-hppa-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet hppa-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR parisc)
set(cross_emulator qemu-hppa)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
