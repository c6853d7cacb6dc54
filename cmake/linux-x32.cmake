# SPDX-License-Identifier: MIT
# glibc for the x32 ABI (64-bit x86 with 32-bit pointers), with Debian's cross compiler (package
# g++-x86-64-linux-gnux32).  It is linked dynamically (WIN32_TEST_STATIC=OFF in its preset):
# Debian's static libm.a for x32 names files that do not exist.  A kernel with x32 off, as this
# machine's, cannot execute it, so the row is build-only here: the program, the probe and the
# archive are built, and every run is skipped with the reason (linux-x32-system.cmake runs the
# program on Debian's kernel with x32 on).
set(cross_triplet x86_64-linux-gnux32)
set(CMAKE_SYSTEM_PROCESSOR x32)
include(${CMAKE_CURRENT_LIST_DIR}/linux-glibc.cmake)
