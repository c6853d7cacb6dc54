# SPDX-License-Identifier: MIT
# What every glibc row shares; each toolchain file sets, before it includes this one, the target
# triplet of Debian's cross compiler (cross_triplet), CMAKE_SYSTEM_PROCESSOR (as `uname -m`
# names it), and, for a processor this machine cannot run, the qemu-user program that runs it
# here (cross_emulator), and any link flags the target needs (cross_link_flags).  Every glibc
# row is linked statically: qemu then needs no libraries of the target's, and the packaged
# program runs on any such machine.  The shell and ls that the program starts for its listings
# are this machine's, also under qemu-user, which runs host programs natively.
set(CMAKE_SYSTEM_NAME Linux)
set(WIN32_TEST_RUNTIME glibc)

set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${cross_link_flags}")
if(cross_emulator)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_emulator})
endif()
