# SPDX-License-Identifier: MIT
# What every glibc row shares; each toolchain file sets, before it includes this one, the target
# triplet of Debian's cross compiler (cross_triplet), CMAKE_SYSTEM_PROCESSOR (as `uname -m`
# names it), and, for a processor this machine cannot run, the qemu-user program that runs it
# here (cross_emulator), and any link flags the target needs (cross_link_flags).  The glibc
# rows are linked statically unless WIN32_TEST_STATIC=OFF: qemu then needs no libraries of the
# target's, and the packaged program runs on any such machine.  A dynamic program needs the
# target's loader and libraries where it runs, which qemu-user is pointed at here, in the cross
# toolchain's folder (-L /usr/TRIPLET).  The shell and ls that the program starts for its
# listings are this machine's, also under qemu-user, which runs host programs natively.
set(CMAKE_SYSTEM_NAME Linux)
set(WIN32_TEST_RUNTIME glibc)
if(NOT DEFINED WIN32_TEST_STATIC)
  set(WIN32_TEST_STATIC ON)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIN32_TEST_STATIC)

set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
if(WIN32_TEST_STATIC)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${cross_link_flags}")
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${cross_link_flags}")
endif()
if(cross_emulator)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_emulator})
  if(NOT WIN32_TEST_STATIC)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L /usr/${cross_triplet})
  endif()
endif()
