# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-i686); the
# programs built run here under 32-bit Wine (package wine32, of the i386 architecture) through
# cmake/wine-run, in a 32-bit Wine prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WIN32_TEST_RUNTIME msvcrt)
set(WIN32_TEST_WINEARCH win32)

set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
# Each .exe needs none of the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
