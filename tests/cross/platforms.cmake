# SPDX-License-Identifier: MIT
# What a cross-built program's run looks like on its platform, where platforms differ, and why.
# Given RUNTIME (glibc, musl, dietlibc, msvcrt or ucrt), FILESYSTEM where the run is on one of
# the target's own (vfat, ext4...), and what run_probe.cmake learned of the runner
# (runner_abort_words, runner_abort_status), it sets:
#   read_only_reason  the reason of an error line in a read-only folder
#   start_errors  what the program says on standard error before its first check
#   stop_errors   standard error of the assertion stop at the first write of the block
#                 (tests/error_lines.txt: fstat_first_write), which a full filesystem refuses;
#                 left unset where the C runtime is not known
#   stop_status   its exit status as execute_process gives it
#   runtime_signatures  the marks of each C runtime (cmake/runtimes.cmake)
#   error_line_NAME, error_line_names  the source lines of tests/error_lines.txt
#                 (cmake/error_lines.cmake)
# Standard output and standard error are read with each "\r\n" made "\n" first: the Windows C
# runtimes write "\r\n" for the newline of every text stream, and so does Wine's command
# processor.
set(stop_expression "write (fd, data, sizeof (data)) > 0")
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/runtimes.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/error_lines.cmake)
read_error_lines()
set(stop_line ${error_line_fstat_first_write})

if(RUNTIME STREQUAL "msvcrt" OR RUNTIME STREQUAL "ucrt")
  # Both runtimes' assert() name the file and line, write a blank line after (UCRT too, under
  # Wine 8's ucrtbase, as measured), and end the process with 3.  Wine gives EACCES for a
  # read-only filesystem, as Windows does for a read-only drive.
  set(read_only_reason "Permission denied")
  # There is no flock to keep runs in one folder apart, and each run says so.
  set(start_errors "win32_test: folder unlocked: no flock on Windows\nwin32_test: runs at once here clash\n")
  set(stop_errors "${start_errors}Assertion failed: ${stop_expression}, file tests/win32_test.cpp, line ${stop_line}\n\n")
  set(stop_status 3)
else()
  set(read_only_reason "Read-only file system")
  set(start_errors "")
  if(RUNTIME STREQUAL "musl")
    set(stop_errors
        "Assertion failed: ${stop_expression} (tests/win32_test.cpp: show_fstat_error: ${stop_line})\n")
  elseif(RUNTIME STREQUAL "dietlibc")
    # Neither the program nor the routine is named.
    set(stop_errors "tests/win32_test.cpp:${stop_line}: Assertion `${stop_expression}' failed.\n")
  elseif(RUNTIME STREQUAL "glibc")
    set(stop_errors "win32_test: tests/win32_test.cpp:${stop_line}: void show_fstat_error(): Assertion `${stop_expression}' failed.\n")
  endif()
  set(stop_status "Subprocess aborted")
endif()
# What the runner adds of its own when the program it runs is aborted, and the exit status it
# gives then, as run_probe.cmake learned them from the probe's own abort through the same
# runner: qemu-user's line about the signal on most targets and nothing on others, a remote
# shell's 134.  Nothing is assumed of a runner by its name.
if(DEFINED stop_errors AND DEFINED runner_abort_words)
  string(APPEND stop_errors "${runner_abort_words}")
  set(stop_status "${runner_abort_status}")
endif()
