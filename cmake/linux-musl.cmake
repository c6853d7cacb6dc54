# SPDX-License-Identifier: MIT
# musl on x86-64 (package musl-tools), through the host's g++ and musl's specs file.  The specs
# file puts musl's headers and libraries in place of glibc's and drops the C++ header folders:
# the program includes C headers alone and needs no C++ library, and it is linked statically,
# since a dynamic link would take glibc's libstdc++.  CMake passes the compile flags to the link
# too, so the specs flag is given once, here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WIN32_TEST_RUNTIME musl)

set(musl_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${musl_specs})
  message(FATAL_ERROR "${musl_specs} is missing: the musl build needs Debian's musl-tools")
endif()
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT "-specs=${musl_specs}")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
