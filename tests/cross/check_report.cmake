# SPDX-License-Identifier: MIT
# Runs a cross-built win32_test in a fresh folder, as a user would, and checks its run:
#
#   cmake -DCASE=report|unwritable|full|merged -DPROGRAM=win32_test[.exe] -DRUNTIME=glibc
#         [-DEMULATOR=runner;its;arguments] -DWORK=folder [-DLINES=file] [-DMERGED_REPORT=file]
#         [-DLEARNED=file] [-DBOUND=seconds] [-DFILESYSTEM=type] -P check_report.cmake
#
# LEARNED is what run_probe.cmake found of the runner: what it adds to an assertion stop, or
# that it cannot execute the program here, which skips every case, or that it runs the program
# in a folder of its own elsewhere, which skips the unwritable and full cases (the report case
# sees what such a runner brings back of what the program left).  A run that does not end
# within BOUND seconds (45) is killed and fails.  FILESYSTEM is the type of the filesystem the
# runner runs the program on, where it is not the folder's here (its listing's mode may differ).
#
# report      the project's judge (judge/judge) passes every case of the run: the report is
#             judge/report.out in the platform's words (Windows' runtimes have no ls, and their
#             text streams write "\r\n"), standard error the platform's own, exit 0, and no
#             scratch file is left.
# unwritable  the folder cannot be written (as root a read-only tmpfs, since root writes through
#             permission bits; otherwise it loses its write permission): LINES holds the error
#             lines with the reason "Permission denied", which a read-only tmpfs makes the
#             platform's own (platforms.cmake), in that order; standard error is the platform's
#             own before its first check; exit 0; no scratch file is left.
# full        a 64 KiB tmpfs filled up first (root only, else skipped): the run stops at its first
#             write with the platform's assertion diagnostic, having printed the lines of
#             judge/report.out up to the first step and nothing else; the filler keeps its size,
#             fstat.dat is empty.
# merged      standard output and standard error in one pipe: MERGED_REPORT, exactly.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(CASE PROGRAM RUNTIME WORK)
set(judge ${CMAKE_CURRENT_LIST_DIR}/../../judge/judge)
include(${CMAKE_CURRENT_LIST_DIR}/bounded.cmake)
read_learned()
if(runner_elsewhere AND (CASE STREQUAL "unwritable" OR CASE STREQUAL "full"))
  message("skipped: ${runner_name} runs the program in a folder of its own elsewhere, not in the "
          "${CASE} folder this case makes here")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/platforms.cmake)
if(CASE STREQUAL "full" AND NOT DEFINED stop_errors)
  message("skipped: the program's C runtime is not known, and with it the form of its "
          "assertion stop")
  return()
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(mounted OFF)
if(CASE STREQUAL "unwritable" OR CASE STREQUAL "full")
  if(CASE STREQUAL "unwritable")
    set(options ro,size=64k)
  else()
    set(options size=64k)
  endif()
  if(uid STREQUAL "0")
    execute_process(COMMAND mount -t tmpfs -o ${options} tmpfs "${WORK}" RESULT_VARIABLE status
                    ERROR_VARIABLE why)
    if(status EQUAL 0)
      set(mounted ON)
    elseif(CASE STREQUAL "unwritable")
      message(FATAL_ERROR "cannot mount a read-only tmpfs on ${WORK}: ${why}")
    endif()
  endif()
  if(CASE STREQUAL "full" AND NOT mounted)
    message("skipped: a full tmpfs needs root and tmpfs mounts (uid ${uid}) ${why}")
    return()
  elseif(NOT mounted)
    file(CHMOD "${WORK}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_EXECUTE)
  endif()
endif()
if(CASE STREQUAL "full")
  # dd stops with "No space left on device", which is the point.
  execute_process(COMMAND dd if=/dev/zero of=${WORK}/filler bs=4096 OUTPUT_QUIET ERROR_QUIET)
  file(SIZE "${WORK}/filler" filled)
endif()

set(err_variable err)
if(CASE STREQUAL "merged")
  set(err_variable out)
endif()
bounded_run("the ${CASE} run" "${WORK}" out ${err_variable} status "${PROGRAM}")

file(GLOB left RELATIVE "${WORK}" "${WORK}/*")
list(REMOVE_ITEM left filler)
if(CASE STREQUAL "full")
  file(SIZE "${WORK}/filler" filler_size)
  if(EXISTS "${WORK}/fstat.dat")
    file(SIZE "${WORK}/fstat.dat" scratch_size)
  endif()
endif()
if(mounted)
  # A process of the run's may hold the folder a moment after the run (Wine's server does): the
  # unmount is tried for a few seconds, then made lazy, so that no mount outlives the test.
  foreach(try RANGE 25)
    execute_process(COMMAND umount "${WORK}" RESULT_VARIABLE unmounted ERROR_QUIET)
    if(unmounted EQUAL 0)
      break()
    endif()
    execute_process(COMMAND sleep 0.2)
  endforeach()
  if(NOT unmounted EQUAL 0)
    execute_process(COMMAND umount --lazy "${WORK}")
  endif()
else()
  file(CHMOD "${WORK}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()

message("exit status: ${status}\nstandard output:\n${out}\nstandard error:\n${err}")
fail_if_hung("${status}")
if(CASE STREQUAL "report")
  # The run as the judge takes one made elsewhere: its outputs as they were written, its status
  # and its folder.  The Windows runtimes have no ls to list with, and FAT keeps no modes: its
  # files show the mount's, 0755 under the umask of the run.
  set(judged "${WORK}.judged")
  file(REMOVE_RECURSE "${judged}")
  file(MAKE_DIRECTORY "${judged}")
  file(WRITE "${judged}/report.txt" "${out}")
  file(WRITE "${judged}/errors.txt" "${err}")
  file(WRITE "${judged}/status.txt" "${status}\n")
  set(platform posix)
  if(RUNTIME STREQUAL "msvcrt" OR RUNTIME STREQUAL "ucrt")
    set(platform windows)
  endif()
  set(mode "-rw-r--r--")
  if(FILESYSTEM MATCHES "^(vfat|msdos|exfat)$")
    set(mode "-rwxr-xr-x")
  endif()
  execute_process(COMMAND sh "${judge}" --platform ${platform} --mode ${mode} --made
                          "${judged}/report.txt" "${judged}/errors.txt" "${judged}/status.txt"
                          "${WORK}"
                  OUTPUT_VARIABLE verdicts ERROR_VARIABLE verdicts RESULT_VARIABLE judgement)
  if(NOT judgement EQUAL 0)
    message(FATAL_ERROR "the judge (${platform}, listings of ${mode}):\n${verdicts}")
  endif()
  message("the judge (${platform}, listings of ${mode}):\n${verdicts}")
  return()
endif()
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")

# Whether the lines of the list `expected` stand in `out`, in that order, each equal to a line.
function(expect_in_order expected)
  string(REPLACE "\n" ";" report_lines "${out}")
  set(position 0)
  list(LENGTH report_lines count)
  foreach(wanted IN LISTS expected)
    set(found OFF)
    while(position LESS count)
      list(GET report_lines ${position} line)
      math(EXPR position "${position} + 1")
      if(line STREQUAL wanted)
        set(found ON)
      endif()
      if(found)
        break()
      endif()
    endwhile()
    if(NOT found)
      message(FATAL_ERROR "the report lacks, in its place, the line:\n${wanted}")
    endif()
  endforeach()
endfunction()

# The lines every platform's report holds: LINES, or those of the judge's report, but for the
# listings and the size line, which are the platform's.
if(DEFINED LINES)
  # Each @NAME@ is the source line of the error line NAME of tests/error_lines.txt, which
  # platforms.cmake has read.
  file(STRINGS "${LINES}" expected_lines)
  foreach(name IN LISTS error_line_names)
    list(TRANSFORM expected_lines REPLACE "@${name}@" "${error_line_${name}}")
  endforeach()
else()
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../../judge/report.out" expected_lines REGEX "^[^[ ]")
endif()
if(CASE STREQUAL "unwritable" AND mounted)
  list(TRANSFORM expected_lines REPLACE ": Permission denied$" ": ${read_only_reason}")
endif()
if(CASE STREQUAL "full")
  if(NOT status STREQUAL stop_status)
    message(FATAL_ERROR "exit status ${status}, not that of the assertion stop: ${stop_status}")
  endif()
  if(NOT err STREQUAL stop_errors)
    message(FATAL_ERROR "standard error is not the assertion stop:\n${stop_errors}")
  endif()
  list(FIND expected_lines "0) Create a file, write 256 bytes and close it." first_step)
  math(EXPR first_step_end "${first_step} + 1")
  list(SUBLIST expected_lines 0 ${first_step_end} expected_lines)
  string(REGEX REPLACE "\n+" ";" printed "${out}")
  list(REMOVE_ITEM printed "")
  if(NOT printed STREQUAL expected_lines)
    message(FATAL_ERROR "the report up to the stop is not:\n${expected_lines}")
  endif()
  if(NOT filler_size EQUAL filled OR NOT left STREQUAL "fstat.dat" OR NOT scratch_size EQUAL 0)
    message(FATAL_ERROR "the filler (${filled} bytes) is now ${filler_size} bytes; left: ${left}; "
                        "fstat.dat: ${scratch_size} bytes, not 0")
  endif()
  return()
endif()

if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}, not 0")
endif()
if(left)
  message(FATAL_ERROR "scratch files left behind: ${left}")
endif()
if(CASE STREQUAL "merged")
  file(READ "${MERGED_REPORT}" expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "the report and the messages did not come in the order of ${MERGED_REPORT}")
  endif()
  return()
endif()

expect_in_order("${expected_lines}")
if(NOT err STREQUAL start_errors)
  message(FATAL_ERROR "standard error is not:\n${start_errors}")
endif()
