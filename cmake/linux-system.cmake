# SPDX-License-Identifier: MIT
# What every row on the target's own kernel shares: the program of the row's qemu-user toolchain
# file, run by cmake/qemu-system-run on Debian's kernel of the architecture (system_arch, as
# tests/system/fetch names it) under qemu-system (system_qemu: the program and the options its
# machine needs), in each run's own folder shared over 9p, so that every case runs as with
# qemu-user; and the report once more on each filesystem of WIN32_TEST_FILESYSTEMS, made on a
# disk image and mounted by the kernel's own driver.  A boot takes some 5 s on an idle machine
# and many times that on a busy one: a run is given 300 s before it counts as hung.
include(${CMAKE_CURRENT_LIST_DIR}/systems.cmake)
set(system_runner ${CMAKE_CURRENT_LIST_DIR}/qemu-system-run --system
    ${WIN32_TEST_SYSTEMS}/${system_arch})
# More of the kernel's command line, where the row's toolchain file gives some (system_append).
if(system_append)
  list(APPEND system_runner --append ${system_append})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${system_runner} ${system_qemu} --)
set(WIN32_TEST_FILESYSTEMS ext4 vfat)
foreach(filesystem IN LISTS WIN32_TEST_FILESYSTEMS)
  set(WIN32_TEST_RUNNER_${filesystem} ${system_runner} --folder ${filesystem} ${system_qemu} --)
endforeach()
set(WIN32_TEST_BOUND 300)
# What a 64-bit kernel's calls give for a file past 4 GiB (tests/cross/narrow.cpp): every length
# whole, since none of them is narrower; a 32-bit row's toolchain file says what its kernel gives.
if(NOT WIN32_TEST_NARROW_CALLS)
  set(WIN32_TEST_NARROW_CALLS "open without O_LARGEFILE: opened" "lseek to the end: 4294967552"
                              "fstat: 4294967552")
endif()
