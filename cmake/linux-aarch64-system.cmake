# SPDX-License-Identifier: MIT
# glibc on 64-bit ARM, as linux-aarch64.cmake builds it, run on Debian's own arm64 kernel under
# qemu-system-aarch64 (linux-system.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/linux-aarch64.cmake)
set(system_arch arm64)
set(system_qemu qemu-system-aarch64 -M virt -cpu cortex-a57)
include(${CMAKE_CURRENT_LIST_DIR}/linux-system.cmake)
