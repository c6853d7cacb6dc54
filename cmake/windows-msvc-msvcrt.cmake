# SPDX-License-Identifier: MIT
# Cross-compiling for 64-bit Windows for the MSVC ABI, as cmake/windows-msvc.cmake does, on the
# legacy C runtime, msvcrt.dll, which Windows itself ships; the programs run here under Wine's.
set(WIN32_TEST_RUNTIME msvcrt)
include(${CMAKE_CURRENT_LIST_DIR}/windows-msvc.cmake)
