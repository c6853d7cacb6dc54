# Runs the Windows build of win32_test in a fresh folder, as a user would, and checks its report:
# every line of LINES must stand in it, in that order, and the exit status must be 0.
#
#   cmake -DEMULATOR=wine-run -DPROGRAM=win32_test.exe -DWORK=folder -DLINES=file
#         [-DUNWRITABLE=ON] -P check_report.cmake
#
# With UNWRITABLE the folder cannot be written: as root it is a read-only tmpfs (root writes
# through permission bits), otherwise it loses its write permission.  With MERGED standard output
# and standard error are one pipe, and what came through it must be MERGED_REPORT exactly.
cmake_minimum_required(VERSION 3.25)

foreach(variable EMULATOR PROGRAM WORK LINES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_report.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(mounted OFF)
if(UNWRITABLE)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    execute_process(COMMAND mount -t tmpfs -o ro,size=64k tmpfs "${WORK}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot mount a read-only tmpfs on ${WORK}")
    endif()
    set(mounted ON)
  else()
    file(CHMOD "${WORK}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_EXECUTE)
  endif()
endif()

set(err_variable err)
if(MERGED)
  set(err_variable out)
endif()
execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}"
  WORKING_DIRECTORY "${WORK}"
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE out
  ERROR_VARIABLE ${err_variable}
  RESULT_VARIABLE status)

file(GLOB left "${WORK}/*")
if(mounted)
  execute_process(COMMAND umount "${WORK}")
else()
  file(CHMOD "${WORK}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()

message("standard output:\n${out}\nstandard error:\n${err}")
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}, not 0")
endif()
if(left)
  message(FATAL_ERROR "scratch files left behind: ${left}")
endif()

# The Windows C runtime writes "\r\n" for each newline of a text stream.
string(REPLACE "\r\n" "\n" out "${out}")
if(MERGED)
  file(READ "${MERGED_REPORT}" expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "the report and the messages did not come in the order of ${MERGED_REPORT}")
  endif()
  return()
endif()
string(REPLACE "\n" ";" report_lines "${out}")
file(STRINGS "${LINES}" expected_lines)

set(position 0)
list(LENGTH report_lines count)
foreach(expected IN LISTS expected_lines)
  set(found OFF)
  while(position LESS count)
    list(GET report_lines ${position} line)
    math(EXPR position "${position} + 1")
    if(line STREQUAL expected)
      set(found ON)
      break()
    endif()
  endwhile()
  if(NOT found)
    message(FATAL_ERROR "the report lacks, in its place, the line:\n${expected}")
  endif()
endforeach()
