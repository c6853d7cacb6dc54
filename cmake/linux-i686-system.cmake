# SPDX-License-Identifier: MIT
# glibc on 32-bit x86, as linux-i686.cmake builds it, run on Debian's own 686 kernel under
# qemu-system-i386 (linux-system.cmake): a 32-bit kernel's own calls, not a 64-bit kernel's
# compatibility layer.
include(${CMAKE_CURRENT_LIST_DIR}/linux-i686.cmake)
set(system_arch i386)
set(system_qemu qemu-system-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-system.cmake)
