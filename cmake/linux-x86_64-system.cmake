# SPDX-License-Identifier: MIT
# musl on x86-64, as linux-musl.cmake builds it, run on Debian's own amd64 kernel under
# qemu-system-x86_64 (linux-system.cmake), with no KVM: the kernel's exFAT driver, which this
# machine's kernel may lack, besides ext4 and FAT.
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
set(system_arch amd64)
set(system_qemu qemu-system-x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-system.cmake)
set(WIN32_TEST_FILESYSTEMS ext4 vfat exfat)
set(WIN32_TEST_RUNNER_exfat ${system_runner} --folder exfat ${system_qemu} --)
