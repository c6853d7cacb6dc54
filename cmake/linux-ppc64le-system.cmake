# SPDX-License-Identifier: MIT
# glibc on 64-bit little-endian POWER, as linux-ppc64le.cmake builds it, run on Debian's own
# powerpc64le kernel under qemu-system-ppc64 (linux-system.cmake).  The pseries machine's SLOF
# firmware costs 10 s a boot; its minimal firmware (x-vof=on) boots the kernel at once.
include(${CMAKE_CURRENT_LIST_DIR}/linux-ppc64le.cmake)
set(system_arch ppc64el)
set(system_qemu qemu-system-ppc64 -M pseries,x-vof=on)
include(${CMAKE_CURRENT_LIST_DIR}/linux-system.cmake)
