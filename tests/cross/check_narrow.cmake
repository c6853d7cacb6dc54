# SPDX-License-Identifier: MIT
# Runs the probe of the kernel's calls without 64-bit offsets (narrow.cpp) through the program's
# runner, in a fresh folder, and shows what they gave:
#
#   cmake -DPROBE=narrow [-DEMULATOR=runner;its;arguments] -DWORK=folder [-DLEARNED=file]
#         [-DBOUND=seconds] [-DEXPECTED=line|line|line] -P check_narrow.cmake
#
# Each call must give the length whole (4294967552), cut to what is left of it in 32 bits (256),
# or refused with a reason, and the probe must leave nothing; where EXPECTED is given (a row on
# the target's own kernel knows what that kernel does), the probe's lines must be those, exactly.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(PROBE WORK)
include(${CMAKE_CURRENT_LIST_DIR}/bounded.cmake)
read_learned()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
bounded_run("the narrow calls' probe" "${WORK}" out err status "${PROBE}")
message("exit status: ${status}\nstandard output:\n${out}\nstandard error:\n${err}")
fail_if_hung("${status}")
set(length "(4294967552|256|refused \\([^)]+\\))")
string(CONCAT form "^open without O_LARGEFILE: (opened|refused \\([^)]+\\))\n"
       "lseek to the end: ${length}\nfstat: ${length}\n$")
file(GLOB left RELATIVE "${WORK}" "${WORK}/*")
if(NOT status STREQUAL "0" OR NOT out MATCHES "${form}" OR left)
  message(FATAL_ERROR "the probe did not give each call's length whole, cut or refused, and "
                      "leave nothing (left: ${left})")
endif()
if(DEFINED EXPECTED)
  string(REPLACE "|" "\n" expected "${EXPECTED}")
  if(NOT out STREQUAL "${expected}\n")
    message(FATAL_ERROR "the calls did not give what this kernel gives:\n${expected}")
  endif()
endif()
