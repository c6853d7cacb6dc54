# SPDX-License-Identifier: MIT
# glibc on 32-bit ARM with hardware floating point (ARMv7), run here under qemu-arm.  With Debian's
# cross compiler (package g++-arm-linux-gnueabihf) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(cross_emulator qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
