# SPDX-License-Identifier: MIT
# glibc on 64-bit ARM, built by Clang as a cross compiler (--target) against the sysroot and the
# linker of Debian's GNU cross toolchain (package g++-aarch64-linux-gnu), and run here under
# qemu-aarch64.  It names no C runtime: the configure step tells glibc from the program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# The install strips the program: LLVM 14's strip and objcopy refuse a static aarch64 glibc
# program ("Link field value 27 in section .rela.plt is not a symbol table"), GNU binutils not.
set(CMAKE_STRIP aarch64-linux-gnu-strip)
set(CMAKE_OBJCOPY aarch64-linux-gnu-objcopy)
