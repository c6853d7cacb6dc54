# SPDX-License-Identifier: MIT
# Cross-compiling for 64-bit Windows as Microsoft's toolchain builds, the MSVC ABI: clang-cl and
# lld-link (packages clang and lld) against Wine's Microsoft-style C runtime headers and import
# libraries (package libwine-dev), in place of Visual Studio's and the Windows SDK's.  The
# programs run here under Wine (package wine64).  The C runtime is UCRT (ucrtbase.dll), unless
# the file that includes this one names msvcrt (WIN32_TEST_RUNTIME).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WIN32_TEST_WINEARCH win64)
if(NOT WIN32_TEST_RUNTIME)
  set(WIN32_TEST_RUNTIME ucrt)
endif()

# clang-cl under its Debian name too (package clang-tools).
find_program(WIN32_TEST_CLANG_CL NAMES clang-cl clang-cl-14 REQUIRED)
set(CMAKE_CXX_COMPILER ${WIN32_TEST_CLANG_CL})
find_program(CMAKE_LINKER NAMES lld-link lld-link-14 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc llvm-rc-14)
find_program(CMAKE_MT NAMES llvm-mt llvm-mt-14)

set(wine_include /usr/include/wine/wine)
set(wine_lib /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
if(NOT EXISTS ${wine_include}/msvcrt/stdio.h OR NOT EXISTS ${wine_lib}/libucrtbase.a)
  message(FATAL_ERROR "Wine's C runtime headers and import libraries are not in "
                      "${wine_include} and ${wine_lib} (package libwine-dev)")
endif()
# Wine's headers stand for Microsoft's: no header or library of this machine's (/X).  Wine has no
# vcruntime, whose security cookie /GS needs; a build with Microsoft's own keeps /GS.  Wine's
# winnt.h defines a function that clang takes for one of its builtins, so it gets another name.
# _MSVCR_VER 0 is how Microsoft's headers tell msvcrt.dll from the newer runtimes.
set(runtime_flags "-D_UCRT")
set(runtime_library ucrtbase)
if(WIN32_TEST_RUNTIME STREQUAL "msvcrt")
  set(runtime_flags "-D_MSVCR_VER=0")
  set(runtime_library msvcrt)
endif()
set(CMAKE_CXX_FLAGS_INIT
    "--target=x86_64-pc-windows-msvc /X -imsvc ${wine_include}/msvcrt -imsvc ${wine_include}/windows /GS- -D_InterlockedCompareExchange128=wine_InterlockedCompareExchange128 ${runtime_flags}")
# Wine's import libraries in place of the SDK's and Visual Studio's, and the start of a program
# from Wine's runtime library.  No manifest: Wine's loader needs none.  /Brepro: the program
# holds a hash of itself where the time of its link would stand, so that two builds give the
# same archive.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "/Brepro /nodefaultlib /entry:mainCRTStartup /manifest:no ${wine_lib}/lib${runtime_library}.a ${wine_lib}/libkernel32.a")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked by every program")

set(CMAKE_FIND_ROOT_PATH ${wine_lib})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
