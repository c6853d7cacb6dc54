# SPDX-License-Identifier: MIT
# glibc on 32-bit ARM with software floating point (armel), run here under qemu-arm.  With Debian's
# cross compiler (package g++-arm-linux-gnueabi) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(cross_emulator qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
