# SPDX-License-Identifier: MIT
# A run of a program through its runner (EMULATOR, a command and its arguments, or nothing),
# bounded: one that has not ended after BOUND seconds (45 by default) is killed, with every
# process it started, and its status is then a line that names the case and the runner, which
# fail_if_hung() fails with once the caller has tidied up.  No core file (qemu-user writes one of
# its own), and the usual umask, whose 0644 a listing shows.  read_learned() reads what the width
# probe's run learned of the runner.
if(NOT DEFINED BOUND)
  set(BOUND 45)
endif()
if(EMULATOR)
  list(JOIN EMULATOR " " runner_name)
else()
  set(runner_name "this machine")
endif()

# Runs the program and ARGN in `folder` with standard input from /dev/null; puts standard output,
# standard error and the status in the variables named (`err` may name the output's variable,
# for both in one pipe).  CMake kills a run at its TIMEOUT with every process under it.
function(bounded_run case folder out_variable err_variable status_variable)
  set(errors errors)
  if(err_variable STREQUAL out_variable)
    set(errors printed)
  endif()
  execute_process(
    COMMAND sh -c "umask 022 && ulimit -c 0 && exec \"$@\"" sh ${EMULATOR} ${ARGN}
    WORKING_DIRECTORY "${folder}"
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE printed
    ERROR_VARIABLE ${errors}
    RESULT_VARIABLE status
    TIMEOUT ${BOUND})
  if(status MATCHES "timeout")
    string(CONCAT status "hung: ${case} through ${runner_name} did not end within ${BOUND} "
                         "seconds: it was killed, with every process it started")
  endif()
  set(${out_variable} "${printed}" PARENT_SCOPE)
  if(NOT err_variable STREQUAL out_variable)
    set(${err_variable} "${errors}" PARENT_SCOPE)
  endif()
  set(${status_variable} "${status}" PARENT_SCOPE)
endfunction()

# Fails where bounded_run's status says the run hung.
function(fail_if_hung status)
  if(status MATCHES "^hung: ")
    string(REGEX REPLACE "^hung: " "" why "${status}")
    message(FATAL_ERROR "${why}")
  endif()
endfunction()

# Reads what run_probe.cmake learned of the runner, from LEARNED where it is given (it must be
# there then), and skips the caller's check, with the reason, where the runner cannot execute a
# program of this toolchain here.  A macro, so that its return() ends the caller's script.
macro(read_learned)
  if(DEFINED LEARNED)
    if(NOT EXISTS "${LEARNED}")
      message(FATAL_ERROR "nothing was learned of the runner: the width probe's run did not end "
                          "well (${LEARNED})")
    endif()
    include("${LEARNED}")
  endif()
  if(DEFINED runner_cannot_execute)
    message("skipped: ${runner_name} cannot execute a program of this toolchain here "
            "(${runner_cannot_execute}): the target is build-only on this machine")
    return()
  endif()
endmacro()
