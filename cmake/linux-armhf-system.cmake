# SPDX-License-Identifier: MIT
# glibc on 32-bit ARM, as linux-armhf.cmake builds it, run on Debian's own armmp kernel under
# qemu-system-arm (linux-system.cmake).  The virt machine's PCI window above 4 GiB is more than
# that kernel can claim ("can't claim ECAM area", and no disks): highmem=off.
include(${CMAKE_CURRENT_LIST_DIR}/linux-armhf.cmake)
set(system_arch armhf)
set(system_qemu qemu-system-arm -M virt,highmem=off)
# The 32-bit kernel opens a file past 4 GiB without O_LARGEFILE, but refuses its length to the
# 32-bit lseek and fstat (EOVERFLOW), where a 64-bit kernel's compatibility lseek and qemu-user
# cut it to 256.
set(WIN32_TEST_NARROW_CALLS "open without O_LARGEFILE: opened"
    "lseek to the end: refused (EOVERFLOW)" "fstat: refused (EOVERFLOW)")
include(${CMAKE_CURRENT_LIST_DIR}/linux-system.cmake)
