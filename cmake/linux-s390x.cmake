# glibc on 64-bit big-endian IBM Z, with Debian's cross compiler (package g++-s390x-linux-gnu).
# Linked statically and run here under qemu-s390x (package qemu-user), which needs no s390x
# libraries; the shell the program starts for its listing is this machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(WIN32_TEST_RUNTIME glibc)

set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
