# What a cross-built program's run looks like on its platform, where platforms differ, and why.
# Given RUNTIME (glibc, musl or msvcrt) and EMULATOR (what runs the program here: qemu-user,
# cmake/wine-run, or nothing), it sets:
#   read_only_reason  the reason of an error line in a read-only folder
#   listing       a regular expression for each `ls -l fstat.dat` line of the report, or "" where
#                 there is none
#   size_line     the size line of the write-to-closed-file check
#   good_errors   standard error of a complete run
#   stop_errors   standard error of the assertion stop at line 123, the first write to a full
#                 filesystem
#   stop_status   its exit status as execute_process gives it
# Standard output and standard error are read with each "\r\n" made "\n" first: the Windows C
# runtime writes "\r\n" for the newline of every text stream, and so does Wine's command
# processor.
set(stop_expression "write (fd, data, sizeof (data)) > 0")
if(RUNTIME STREQUAL "msvcrt")
  # There is no `ls`: the command processor says so on standard error, and the listing is
  # missing.  The stream of the last check is a text stream, whose "a\n" is 3 bytes.  msvcrt's
  # assert() names the file and line, writes a blank line after, and ends the process with 3.
  # Wine gives EACCES for a read-only filesystem, as Windows does for a read-only drive.
  set(read_only_reason "Permission denied")
  set(listing "")
  set(size_line "   File size is 3 bytes.")
  set(no_ls "Can't recognize 'ls -l fstat.dat' as an internal or external command, or batch script.\n")
  set(good_errors "${no_ls}${no_ls}")
  set(stop_errors "Assertion failed: ${stop_expression}, file tests/win32_test.cpp, line 123\n\n")
  set(stop_status 3)
else()
  # The host's shell and ls, also under qemu-user, which runs host programs natively; umask 022.
  set(read_only_reason "Read-only file system")
  set(listing "^-rw-r--r-- 1 [^ ]+ [^ ]+ 512 .* fstat\\.dat$")
  set(size_line "   File size is 2 bytes.")
  set(good_errors "")
  if(RUNTIME STREQUAL "musl")
    set(stop_errors
        "Assertion failed: ${stop_expression} (tests/win32_test.cpp: show_fstat_error: 123)\n")
  else()
    set(stop_errors "win32_test: tests/win32_test.cpp:123: void show_fstat_error(): Assertion `${stop_expression}' failed.\n")
  endif()
  # qemu-user reports the signal that ended the program it ran, then raises it on itself.  It
  # says "core dumped" where the core limit is 0 (the tests set it so) and no core is written.
  if(EMULATOR MATCHES "qemu-")
    string(APPEND stop_errors "qemu: uncaught target signal 6 (Aborted) - core dumped\n")
  endif()
  set(stop_status "Subprocess aborted")
endif()
