# SPDX-License-Identifier: MIT
# A runner that hangs gives the bounded failure: the report run through tests/cross/runners/hang
# fails within BOUND seconds with the case and the runner named, and neither the runner nor the
# child it started is left.
#   cmake -DPROGRAM=win32_test -DWORK=folder -DBOUND=seconds -P check_bound.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(PROGRAM WORK BOUND)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/run")
set(pids "${WORK}/pids")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DCASE=report -DPROGRAM=${PROGRAM} -DRUNTIME=glibc
          "-DEMULATOR=${CMAKE_CURRENT_LIST_DIR}/runners/hang;${pids}" -DWORK=${WORK}/run
          -DBOUND=${BOUND}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_report.cmake
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
  RESULT_VARIABLE status
  TIMEOUT 30)
message("${out}")
string(REPLACE "\n" " " said "${out}")
string(REGEX REPLACE " +" " " said "${said}")
if(status EQUAL 0 OR NOT said MATCHES
   "the report run through .*runners/hang .* did not end within ${BOUND} seconds")
  message(FATAL_ERROR "the hanging run did not fail with the bound's line (status ${status})")
endif()
# A process killed a moment ago may still be on its way out, or a zombie for a while: it is
# left running if it still runs after a few seconds.
file(STRINGS "${pids}" started)
foreach(pid IN LISTS started)
  foreach(try RANGE 50)
    set(state "")
    if(EXISTS /proc/${pid}/stat)
      file(READ /proc/${pid}/stat state)
    endif()
    if(NOT state MATCHES "^[0-9]+ \\(.*\\) [RSDT]")
      break()
    endif()
    execute_process(COMMAND sleep 0.1)
  endforeach()
  if(state MATCHES "^[0-9]+ \\(.*\\) [RSDT]")
    execute_process(COMMAND kill -KILL ${pid})
    message(FATAL_ERROR "process ${pid}, started by the hanging runner, was left running")
  endif()
endforeach()
