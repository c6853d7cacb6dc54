# SPDX-License-Identifier: MIT
# glibc on 32-bit x86, as linux-i686.cmake builds it, run on Debian's own 686 kernel under
# qemu-system-i386 (linux-system.cmake): a 32-bit kernel's own calls, not a 64-bit kernel's
# compatibility layer.
include(${CMAKE_CURRENT_LIST_DIR}/linux-i686.cmake)
set(system_arch i386)
set(system_qemu qemu-system-i386)
# The 32-bit kernel opens a file past 4 GiB without O_LARGEFILE, but refuses its length to the
# 32-bit lseek and fstat (EOVERFLOW), where a 64-bit kernel's compatibility lseek and qemu-user
# cut it to 256.
set(WIN32_TEST_NARROW_CALLS "open without O_LARGEFILE: opened"
    "lseek to the end: refused (EOVERFLOW)" "fstat: refused (EOVERFLOW)")
include(${CMAKE_CURRENT_LIST_DIR}/linux-system.cmake)
