# SPDX-License-Identifier: MIT
# A runner that runs the program on a machine of the target's (cmake/ssh-run on a board,
# cmake/qemu-system-run on the target's own kernel) passes on what a program of the target
# needs, shown with a stand-in program, a shell script, run there:
#
#   cmake -DRUNNER=runner;its;arguments -DWORK=folder [-DREMOTE=folder] [-DBOUND=seconds]
#         -P check_runner.cmake
#
# Its arguments arrive as they were given, whatever they hold; its standard input, output and
# error and its exit status come back; what it left in its folder comes back into the folder it
# was started in, under every name (a dangling link too), and that folder keeps its own mode;
# the folder made for it on the board (under REMOTE, where given) and the runner's own files in
# TMPDIR are gone; and a program ended by a signal gives 128 and the signal's number, with
# nothing of the runner's or the machine's shell on standard error.  A run may take BOUND seconds (45).  Where the runner says it cannot run anything here
# (status 126), the check is skipped with its words.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(RUNNER WORK)
if(NOT DEFINED BOUND)
  set(BOUND 45)
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/run")
file(CHMOD "${WORK}/run" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE)
set(stand_in "${WORK}/stand-in")
file(WRITE "${stand_in}" [=[#!/bin/sh
if [ "$1" = abort ]; then
  ulimit -c 0
  kill -ABRT $$
fi
printf '[%s]' "$@"
echo
cat
echo "to standard error" >&2
: >left
: >"a name with  spaces"
: >.hidden
: >..two_dots
ln -s nowhere dangling
mkdir folder && echo inner >folder/inner
exit 7
]=])
file(CHMOD "${stand_in}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${WORK}/input" "a line of input\n")

# The runner's own scratch files go where TMPDIR says, and are gone after each run.
set(scratch "${WORK}/scratch")
file(MAKE_DIRECTORY "${scratch}")
set(runner ${CMAKE_COMMAND} -E env TMPDIR=${scratch} ${RUNNER})
execute_process(COMMAND ${runner} ${stand_in} "a b" "c'd" "$HOME" "*" "" "--" "\"quoted\""
                        "back\\slash" "two\nlines\n"
                WORKING_DIRECTORY "${WORK}/run" INPUT_FILE "${WORK}/input"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT ${BOUND})
# A status of 126 is the runner's word that it cannot run anything here only where it says so
# itself, in words that begin with its name: else the program did not start on its machine.
list(GET RUNNER 0 runner_path)
get_filename_component(runner_name "${runner_path}" NAME)
string(STRIP "${err}" said)
string(FIND "${said}" "${runner_name}: " at)
if(status STREQUAL "126" AND at EQUAL 0)
  message("skipped: the runner cannot run a program here: ${said}")
  return()
endif()
message("exit status: ${status}\nstandard output:\n${out}\nstandard error:\n${err}")
set(failures "")
set(expected_out "[a b][c'd][$HOME][*][][--][\"quoted\"][back\\slash][two\nlines\n]\n")
string(APPEND expected_out "a line of input\n")
if(NOT out STREQUAL expected_out)
  list(APPEND failures "standard output is not:\n${expected_out}")
endif()
if(NOT err STREQUAL "to standard error\n")
  list(APPEND failures "standard error is not the program's alone")
endif()
if(NOT status STREQUAL "7")
  list(APPEND failures "exit status ${status}, not the program's 7")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${WORK}/run" "${WORK}/run/*")
list(SORT left)
set(expected_left "..two_dots" ".hidden" "a name with  spaces" "dangling" "folder" "folder/inner"
                  "left")
if(NOT left STREQUAL expected_left)
  list(APPEND failures "brought back: ${left}; not: ${expected_left}")
elseif(NOT IS_SYMLINK "${WORK}/run/dangling")
  list(APPEND failures "the link dangling came back as another kind of file")
elseif(EXISTS "${WORK}/run/folder/inner")
  file(READ "${WORK}/run/folder/inner" inner)
  if(NOT inner STREQUAL "inner\n")
    list(APPEND failures "folder/inner came back as: ${inner}")
  endif()
endif()
execute_process(COMMAND stat -c %a "${WORK}/run" OUTPUT_VARIABLE mode
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mode STREQUAL "750")
  list(APPEND failures "the folder the runner was started in is now of mode ${mode}, not 750")
endif()

execute_process(COMMAND ${runner} ${stand_in} abort WORKING_DIRECTORY "${WORK}/run"
                INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE status TIMEOUT ${BOUND})
message("aborted: exit status ${status}\nstandard output:\n${out}\nstandard error:\n${err}")
if(NOT status STREQUAL "134" OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  list(APPEND failures "a program ended by SIGABRT gives status ${status} (not 134) and the "
                       "output [${out}] and the error [${err}] (not nothing)")
endif()

file(GLOB scratch_left RELATIVE "${scratch}" "${scratch}/*" "${scratch}/.*")
if(scratch_left)
  list(APPEND failures "left in the runner's TMPDIR: ${scratch_left}")
endif()
if(DEFINED REMOTE)
  file(GLOB remote_left RELATIVE "${REMOTE}" "${REMOTE}/*")
endif()
if(remote_left)
  list(APPEND failures "left on the board: ${remote_left}")
endif()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
