# SPDX-License-Identifier: MIT
# glibc on 64-bit RISC-V, run here under qemu-riscv64.  With Debian's cross compiler (package
# g++-riscv64-linux-gnu) and qemu-user; the rest is linux-glibc.cmake.
set(cross_triplet riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(cross_emulator qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
