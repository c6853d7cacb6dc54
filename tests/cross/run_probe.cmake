# SPDX-License-Identifier: MIT
# Runs the width probe, built with the program's toolchain, through the program's runner, as the
# fixture that every run of the program needs:
#
#   cmake -DPROBE=widths [-DEMULATOR=runner;its;arguments] -DWORK=folder -DEXPECTED=regex
#         -DLEARNED=file [-DBOUND=seconds] -P run_probe.cmake
#
# The probe's report must match EXPECTED.  Then the probe ends itself by SIGABRT (--abort), as
# an assertion stop ends the program, and LEARNED records, for check_report.cmake, what the
# runner itself wrote on standard error then and the exit status it gave: qemu-user's line about
# the signal on most targets, nothing on others, a remote shell's 128 + 6.  A runner that cannot
# execute the probe here (Exec format error: a build-only target) is recorded so, and every run
# of the program is then skipped with the reason (a shell's "Exec format error", qemu-user's
# "Invalid ELF image for this architecture").  Last, the probe is asked whether it sees a file
# of the folder it is run in: a runner that runs programs in a folder of its own on another
# machine (a board over ssh) is recorded so, and the runs that need a folder made here (a
# read-only one, a full one) are then skipped.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(PROBE WORK EXPECTED LEARNED)
include(${CMAKE_CURRENT_LIST_DIR}/bounded.cmake)
file(REMOVE "${LEARNED}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

bounded_run("the width probe" "${WORK}" out err status "${PROBE}")
fail_if_hung("${status}")
# The reason to skip comes first: ctest reads "skipped:" at the start of the output alone.
if(status STREQUAL "126"
   OR err MATCHES "Exec format error|cannot execute binary file|Invalid ELF image for this")
  string(STRIP "${err}" reason)
  file(WRITE "${LEARNED}" "set(runner_cannot_execute [==[${reason}]==])\n")
  message("skipped: ${runner_name} cannot execute a program of this toolchain here (${reason}): "
          "the target is build-only on this machine")
  return()
endif()
message("exit status: ${status}\nstandard output:\n${out}\nstandard error:\n${err}")
if(NOT status STREQUAL "0" OR NOT out MATCHES "${EXPECTED}")
  message(FATAL_ERROR "the width probe's report is not:\n${EXPECTED}")
endif()

bounded_run("the probe's abort" "${WORK}" out err status "${PROBE}" --abort)
message("aborted: exit status ${status}\nstandard error:\n${err}")
fail_if_hung("${status}")
if(status STREQUAL "0" OR NOT out STREQUAL "")
  message(FATAL_ERROR "the probe did not end by its abort")
endif()
string(REPLACE "\r\n" "\n" err "${err}")
set(learned "set(runner_abort_words [==[${err}]==])\nset(runner_abort_status [==[${status}]==])\n")

file(WRITE "${WORK}/runner.mark" "")
bounded_run("the probe's look at its folder" "${WORK}" out err status "${PROBE}" --sees runner.mark)
message("looked at its folder: exit status ${status}\nstandard output:\n${out}")
fail_if_hung("${status}")
string(REPLACE "\r\n" "\n" out "${out}")
if(out STREQUAL "does not see runner.mark\n")
  string(APPEND learned "set(runner_elsewhere ON)\n")
elseif(NOT out STREQUAL "sees runner.mark\n")
  message(FATAL_ERROR "the probe did not say whether it sees runner.mark")
endif()
file(WRITE "${LEARNED}" "${learned}")
