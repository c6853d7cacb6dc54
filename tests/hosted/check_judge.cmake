# SPDX-License-Identifier: MIT
# The judge of tests/hosted/judge.cmake, on runs in each platform's words, made from a real run
# of the program here:
#
#   cmake -DPROGRAM=win32_test -DJUDGE=judge.cmake -DWORK=folder -P check_judge.cmake
#
# Each case rewrites the run as a platform gives it (or as a fault would) and holds the judge to
# its verdict: its exit status, and a line it must print.
cmake_minimum_required(VERSION 3.25)
foreach(needed PROGRAM JUDGE WORK)
  if(NOT DEFINED ${needed})
    message(FATAL_ERROR "check_judge.cmake needs -D${needed}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/run")
execute_process(COMMAND "${PROGRAM}" WORKING_DIRECTORY "${WORK}/run" OUTPUT_VARIABLE real
                ERROR_VARIABLE real_errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT real_errors STREQUAL "")
  message(FATAL_ERROR "the program's own run here failed (${status}): ${real_errors}")
endif()
string(REGEX MATCH "[^\n]* fstat\\.dat\n" gnu_listing "${real}")
if(NOT gnu_listing)
  message(FATAL_ERROR "the run here lists no fstat.dat:\n${real}")
endif()

set(unlocked "win32_test: folder unlocked: no flock on Windows\nwin32_test: runs at once here clash\n")
set(cmd_no_ls "'ls' is not recognized as an internal or external command,\noperable program or batch file.\n")
set(wine_no_ls "Can't recognize 'ls -l fstat.dat' as an internal or external command, or batch script.\n")

# case | how the run is rewritten | the judge's status (0 or 1) | a line the judge prints
set(cases
    "gnu_ls|as it is|0|pass run"
    "macos_ls|listing -rw-r--r--@ 1 runner  staff  512 Dec 22 23:00 fstat.dat|0|pass run"
    "busybox_ls|listing -rw-r--r--    1 root     root           512 Dec 22 23:00 fstat.dat|0|pass run"
    "msys2_ls|windows listing -rw-r--r-- 1 runneradmin None 512 Dec 22 23:00 fstat.dat|0|pass run"
    "windows_cmd|windows no_ls cmd|0|pass run"
    "wine_cmd|windows no_ls wine|0|pass run"
    "dash_no_ls|no_ls dash|0|pass run"
    "fstat_wrong|fstat wrong|1|fail fstat: 4) According to fstat(), the file length is 256, but that's just plain ***WRONG***."
    "write_succeeds|write succeeds|1|fail closed_write: the write through the closed stream's descriptor did not fail"
    "status_1|status 1|1|fail run: exit status 1, not 0"
    "cut_short|cut short|1|fail run: the report is not the program's: \"(the end of the report)\" stands where \"4) Now write more data to the file descriptor which should fail.\" belongs"
    "error_line|error line|1|fail run: the report is not the program's: \"Line 140: open() failed : Permission denied\" stands where \"1) Re-open file in read/write mode and write another 256 bytes at the end.\" belongs"
    "stray_error|stray error|1|fail run: standard error holds a line of no known kind: \"Segmentation fault\""
    "listing_missing_unsaid|first dropped|1|fail run: of the two listings 1 stand in the report, and 0 are said to be missing"
    "file_left|file left|1|fail run: the folder was left with: stat_fstat.dat")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields name how expected_status expected_line)
  set(folder "${WORK}/${name}")
  file(MAKE_DIRECTORY "${folder}/run")
  set(out "${real}")
  set(err "")
  set(status 0)
  if(how MATCHES "^(windows )?listing (.*)$")
    string(REPLACE "${gnu_listing}" "${CMAKE_MATCH_2}\n" out "${out}")
  endif()
  if(how MATCHES "no_ls")
    string(REPLACE "${gnu_listing}" "" out "${out}")
    if(how MATCHES "cmd")
      set(err "${cmd_no_ls}${cmd_no_ls}")
    elseif(how MATCHES "wine")
      set(err "${wine_no_ls}${wine_no_ls}")
    else()
      set(err "sh: 1: ls: not found\nsh: 1: ls: not found\n")
    endif()
  endif()
  if(how MATCHES "windows")
    # A text stream's "a\n" is 3 bytes; every newline is "\r\n".
    string(REPLACE "File size is 2 bytes." "File size is 3 bytes." out "${out}")
    set(err "${unlocked}${err}")
    string(REPLACE "\n" "\r\n" out "${out}")
    string(REPLACE "\n" "\r\n" err "${err}")
  endif()
  if(how STREQUAL "fstat wrong")
    string(REPLACE "the file length is 512, which is correct." "the file length is 256, but that's just plain ***WRONG***." out "${out}")
    file(WRITE "${folder}/run/fstat.dat" "")
  elseif(how STREQUAL "write succeeds")
    string(REPLACE "5) Good, write returned an error code as it should have.\n" "5) Attempting to write to a closed file should have failed but didn't! *** WRONG ***\n   File size is 4 bytes.\n" out "${out}")
  elseif(how STREQUAL "status 1")
    set(status 1)
  elseif(how STREQUAL "cut short")
    string(REGEX REPLACE "4\\) Now write more data.*$" "" out "${out}")
  elseif(how STREQUAL "error line")
    string(REGEX REPLACE "1\\) Re-open file in read/write mode[^\n]*\n" "\n\nLine 140: open() failed : Permission denied\n\n" out "${out}")
  elseif(how STREQUAL "stray error")
    set(err "Segmentation fault\n")
  elseif(how STREQUAL "first dropped")
    string(FIND "${out}" "${gnu_listing}" at)
    string(LENGTH "${gnu_listing}" length)
    string(SUBSTRING "${out}" 0 ${at} before)
    math(EXPR after_at "${at} + ${length}")
    string(SUBSTRING "${out}" ${after_at} -1 after)
    set(out "${before}${after}")
  elseif(how STREQUAL "file left")
    file(WRITE "${folder}/run/stat_fstat.dat" "")
  endif()
  file(WRITE "${folder}/report.txt" "${out}")
  file(WRITE "${folder}/errors.txt" "${err}")
  file(WRITE "${folder}/status.txt" "${status}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DREPORT=${folder}/report.txt
                          -DERRORS=${folder}/errors.txt -DSTATUS_FILE=${folder}/status.txt
                          -DFOLDER=${folder}/run -P ${JUDGE}
                  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE judged)
  message("${name}: the judge's status ${judged}\n${said}")
  if(NOT judged EQUAL expected_status)
    list(APPEND failures "${name}: the judge's status is ${judged}, not ${expected_status}")
  endif()
  string(FIND "${said}" "${expected_line}\n" found)
  if(found LESS 0)
    list(APPEND failures "${name}: the judge does not say: ${expected_line}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
