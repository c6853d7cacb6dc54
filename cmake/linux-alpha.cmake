# SPDX-License-Identifier: MIT
# glibc on 64-bit Alpha, run here under qemu-alpha.  binutils 2.40 relaxes the address of
# __ehdr_start to 0 in a static link, so glibc finds no program headers and every program crashes
# before main: the link is made without relaxation.  With Debian's cross compiler (package
# g++-alpha-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet alpha-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR alpha)
set(cross_emulator qemu-alpha)
set(cross_link_flags -Wl,--no-relax)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
