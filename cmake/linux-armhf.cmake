# glibc on 32-bit ARM with hardware floating point, with Debian's cross compiler (package
# g++-arm-linux-gnueabihf).  Linked statically and run here under qemu-arm (package qemu-user),
# which needs no ARM libraries; the shell the program starts for its listing is this machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(WIN32_TEST_RUNTIME glibc)

set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
