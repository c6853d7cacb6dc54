# SPDX-License-Identifier: MIT
# Cross-compiling for 64-bit Windows with the Universal C Runtime (UCRT), the runtime of current
# Windows toolchains, where msvcrt is the legacy one; the programs built run here under Wine's
# ucrtbase.  Debian's MinGW-w64 (package g++-mingw-w64-x86-64) is configured for msvcrt, but
# ships UCRT's import library: a specs file of the compiler's own, with -lucrt for -lmsvcrt, and
# _UCRT for the headers, make the program import the api-ms-win-crt DLLs in place of msvcrt.dll.
set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WIN32_TEST_WINEARCH win64)
set(WIN32_TEST_RUNTIME ucrt)

execute_process(COMMAND ${mingw_triplet}-g++ -dumpspecs OUTPUT_VARIABLE mingw_specs
                RESULT_VARIABLE specs_status)
if(NOT specs_status EQUAL 0 OR NOT mingw_specs MATCHES "-lmsvcrt")
  message(FATAL_ERROR "${mingw_triplet}-g++ gave no specs that link msvcrt (package "
                      "g++-mingw-w64-x86-64)")
endif()
string(REPLACE "-lmsvcrt" "-lucrt" ucrt_specs "${mingw_specs}")
set(ucrt_specs_file ${CMAKE_BINARY_DIR}/ucrt.specs)
file(WRITE ${ucrt_specs_file} "${ucrt_specs}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${ucrt_specs_file} -D_UCRT")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
