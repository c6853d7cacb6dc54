# SPDX-License-Identifier: MIT
# glibc for the x32 ABI (linux-x32.cmake), run on Debian's own amd64 kernel under
# qemu-system-x86_64 (linux-system.cmake), booted with syscall.x32=y: Debian's kernel has x32
# built in but off unless that word is given.  Linked statically, as the kernel's machine has
# no x32 libraries: Debian's libm.a for x32 is a linker script that names the static libraries
# where a native x32 system keeps them (/usr/lib/x86_64-linux-gnux32), not where the cross
# toolchain does, so the build gives the linker one of its own that names them there.
set(cross_triplet x86_64-linux-gnux32)
set(cross_libraries /usr/${cross_triplet}/lib)
file(GLOB cross_libm ${cross_libraries}/libm-*.a)
if(cross_libm AND EXISTS ${cross_libraries}/libmvec.a)
  list(GET cross_libm 0 cross_libm)
  file(WRITE ${CMAKE_BINARY_DIR}/x32-libm/libm.a
       "/* The toolchain's libm.a, with the toolchain's own paths. */\n"
       "GROUP ( ${cross_libm} ${cross_libraries}/libmvec.a )\n")
  set(cross_link_flags "-L${CMAKE_BINARY_DIR}/x32-libm")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-x32.cmake)
set(system_arch amd64)
set(system_qemu qemu-system-x86_64)
set(system_append syscall.x32=y)
include(${CMAKE_CURRENT_LIST_DIR}/linux-system.cmake)
set(WIN32_TEST_FILESYSTEMS ext4 vfat exfat)
set(WIN32_TEST_RUNNER_exfat ${system_runner} --folder exfat ${system_qemu} --)
