# SPDX-License-Identifier: MIT
# dietlibc on x86-64 (package dietlibc-dev), through the host's g++.  Its `diet` wrapper knows
# gcc but not g++: `diet g++` builds against glibc without a word.  So the program is compiled
# against dietlibc's headers alone (no C++ headers: it includes C headers only), in GNU mode,
# since dietlibc hides some of its types from strict ISO C++, with dietlibc's reference note,
# which makes a link against another C library fail; and it is linked statically from
# dietlibc's start file and libc.a, with no other library but libgcc.  CMake passes the compile
# flags to the link too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WIN32_TEST_RUNTIME dietlibc)

set(diet /usr/lib/x86_64-linux-gnu/diet)
if(NOT EXISTS ${diet}/lib-x86_64/libc.a)
  message(FATAL_ERROR "${diet}/lib-x86_64/libc.a is missing: the dietlibc build needs Debian's "
                      "dietlibc-dev")
endif()
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_EXTENSIONS ON)
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc++ -isystem ${diet}/include -D__dietlibc__ -include ${diet}/include/dietref.h")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static ${diet}/lib-x86_64/start.o")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "${diet}/lib-x86_64/libc.a -lgcc")
