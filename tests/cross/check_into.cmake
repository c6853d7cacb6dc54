# SPDX-License-Identifier: MIT
# Runs a cross-built win32_test with an output sent into each scratch name, as a user's shell
# sends it (`>`, `>>` and `2>`), in a fresh folder each time:
#
#   cmake -DPROGRAM=win32_test[.exe] [-DEMULATOR=runner;its;arguments] -DWORK=folder
#         [-DLEARNED=file] [-DBOUND=seconds] -P check_into.cmake
#
# Each run must refuse to start: exit status 1, the program's two lines that say which output
# goes to which name (on standard error, or for `2>` in the file itself), after what the
# platform says before its first check; the file is kept, with what it held before for `>>`, and
# nothing else is made in the folder.  The checks would remove that file, and the report with it.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(PROGRAM WORK)
include(${CMAKE_CURRENT_LIST_DIR}/bounded.cmake)
read_learned()
set(runner ${EMULATOR})

set(failures "")
# Each kind of redirection, with the name of its folders, which a Windows path can hold.
foreach(redirection_and_kind ">:output" ">>:appended" "2>:errors")
  string(REGEX REPLACE ":.*" "" redirection "${redirection_and_kind}")
  string(REGEX REPLACE ".*:" "" kind "${redirection_and_kind}")
  set(stream "standard output")
  if(redirection STREQUAL "2>")
    set(stream "standard error")
  endif()
  foreach(name fstat.dat stat_fstat.dat closed_write_test.txt)
    set(case "${redirection}${name}")
    set(folder "${WORK}/${kind}-${name}")
    file(REMOVE_RECURSE "${folder}")
    file(MAKE_DIRECTORY "${folder}")
    file(WRITE "${folder}/${name}" "held before the run\n")
    set(EMULATOR sh -c "exec \"$@\" ${redirection}${name}" sh ${runner})
    bounded_run("the run with ${case}" "${folder}" out err status "${PROGRAM}")
    fail_if_hung("${status}")
    file(GLOB left RELATIVE "${folder}" "${folder}/*")
    file(READ "${folder}/${name}" kept)
    set(said "${err}")
    if(redirection STREQUAL "2>")
      set(said "${kept}")
    endif()
    string(REPLACE "\r\n" "\n" said "${said}")
    set(before "")
    if(redirection STREQUAL ">>")
      set(before "held before the run\n")
    endif()
    set(wrong "")
    if(NOT status STREQUAL "1")
      string(APPEND wrong " exit status ${status}, not 1;")
    endif()
    if(NOT said MATCHES "(^|\n)win32_test: ${stream} goes to ${name}\nwin32_test: the checks remove that file; nothing was done\n$")
      string(APPEND wrong " the refusal is not the last that ${stream} says:\n${said}\n;")
    endif()
    if(NOT left STREQUAL name)
      string(APPEND wrong " the folder holds \"${left}\", not ${name} alone;")
    endif()
    if(before AND NOT kept MATCHES "^${before}")
      string(APPEND wrong " ${name} lost what it held before the run;")
    endif()
    message("${case}: exit status ${status}\nstandard output:\n${out}\nstandard error:\n${err}")
    if(wrong)
      list(APPEND failures "${case}:${wrong}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
