# SPDX-License-Identifier: MIT
# What the MinGW-w64 toolchain files share; each sets, before it includes this file, the
# compiler's target triplet (mingw_triplet), CMAKE_SYSTEM_PROCESSOR and the kind of Wine prefix
# its programs need (WIN32_TEST_WINEARCH).  The programs run here under Wine through
# cmake/wine-run.  The C runtime is msvcrt, unless the file that includes this one names another
# (WIN32_TEST_RUNTIME).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT WIN32_TEST_RUNTIME)
  set(WIN32_TEST_RUNTIME msvcrt)
endif()

set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++)
# Each .exe needs none of the compiler's DLLs beside it, and holds no time of its link.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
