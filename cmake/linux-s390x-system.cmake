# SPDX-License-Identifier: MIT
# glibc on 64-bit big-endian IBM Z, as linux-s390x.cmake builds it, run on Debian's own s390x
# kernel under qemu-system-s390x (linux-system.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/linux-s390x.cmake)
set(system_arch s390x)
set(system_qemu qemu-system-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-system.cmake)
