# glibc on 32-bit x86, with Debian's cross compiler (package g++-i686-linux-gnu).  Linked
# statically, the program runs on this x86-64 machine as it is, beside the native build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WIN32_TEST_RUNTIME glibc)

set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
