// SPDX-License-Identifier: MIT
// The report the program must write, piece by piece, as the user reads it.
#pragma once

#include "error_lines.h"
#include "harness.h"

#include <map>
#include <regex>
#include <string>

namespace report
{

// The program's scratch files, in the order of its checks, and what a case plants in them to
// stand for files an earlier run left.
inline const char *const scratch_names[]
    = { "fstat.dat", "stat_fstat.dat", "closed_write_test.txt" };
inline const std::string left_by_earlier_run = "left from an earlier run\n";
// Their sizes where every verdict was correct and the removals after them were made to do
// nothing.
inline const std::map<std::string, long long> kept_sizes
    = { { "closed_write_test.txt", 2 }, { "fstat.dat", 512 }, { "stat_fstat.dat", 256 } };

inline const std::string banner = "\n\n\n\n"
                                  "This program shows up errors in the Win32 implementation of\n"
                                  "a couple of POSIX API functions on some versions of windoze.\n"
                                  "It can also be compiled on Linux (which works correctly) and\n"
                                  "other OSes just to provide a sanity check.\n"
                                  "\n";

inline const std::string closing = "\n\n\n";

inline const std::string fstat_heading = "\n64 bit fstat() test.\n--------------------\n";
inline const std::string lseek_heading = "\n64 bit lseek() test.\n--------------------\n";
inline const std::string stat_heading = "\nstat/fstat test.\n----------------\n";
inline const std::string closed_heading
    = "\nWrite to closed file test.\n--------------------------\n";

inline const std::string append_step_0 = "0) Create a file, write 256 bytes and close it.\n";
inline const std::string append_step_1
    = "1) Re-open file in read/write mode and write another 256 bytes at the end.\n";
// An append check up to its step line 1, where a reopen or the write after it can end it.
inline const std::string fstat_to_1 = fstat_heading + append_step_0 + append_step_1;
inline const std::string lseek_to_1 = lseek_heading + append_step_0 + append_step_1;
inline const std::string append_step_2
    = "2) Now use system (\"ls -l fstat.dat\") to show the file length.\n\n";
// The listing of "fstat.dat", made with mode 0644, with the size ls shows, as
// harness::normalize_listings puts it.
inline std::string
listing (long long size)
{
  return "[ls -l: -rw-r--r-- fstat.dat, " + std::to_string (size) + " bytes]\n";
}
// Step line 2 of an append check, the listing and the empty line after it.
inline std::string
append_listing (long long size)
{
  return append_step_2 + listing (size) + "\n";
}

inline const std::string correct = "which is correct.\n\n";
inline const std::string wrong = "but that's just plain ***WRONG***.\n\n";

// Step lines 3 and 4 of an append check, with the length it measured and the verdict on it.
inline std::string
fstat_result (long long length, const std::string &verdict)
{
  return "3) Now use fstat() to get the file length.\n"
         "4) According to fstat(), the file length is "
         + std::to_string (length) + ", " + verdict;
}

inline std::string
lseek_result (long long length, const std::string &verdict)
{
  return "3) Now use lseek() to go to the end of the file.\n"
         "4) We are now at position "
         + std::to_string (length) + ", " + verdict;
}

inline const std::string stat_step_0 = "0) Create a file and write 256 bytes.\n";
inline const std::string stat_step_1
    = "1) Now call stat and fstat on the file and retrieve the file lengths.\n";

inline std::string
stat_result (long long by_name, long long by_descriptor, const std::string &verdict)
{
  return "2) Size returned by stat and fstat is " + std::to_string (by_name) + " and "
         + std::to_string (by_descriptor) + ", " + verdict;
}

inline const std::string closed_step_0 = "0) First we open file for write using fopen().\n";
inline const std::string closed_steps_1_2 = "1) Now we grab the file descriptor fileno().\n"
                                            "2) Write some text via the file descriptor.\n";
inline const std::string closed_steps_1_to_3
    = closed_steps_1_2 + "3) Now we close the file using fclose().\n";
inline std::string
file_size (long long size)
{
  return "   File size is " + std::to_string (size) + " bytes.\n";
}
inline const std::string closed_step_4
    = "4) Now write more data to the file descriptor which should fail.\n";
inline const std::string closed_good = "5) Good, write returned an error code as it should have.\n";
inline const std::string closed_wrong = "5) Attempting to write to a closed file should have "
                                        "failed but didn't! *** WRONG ***\n";

// The condition that guards each write of a test block.
inline const std::string write_block = "write (fd, data, sizeof (data)) > 0";

// The assertion diagnostic of glibc for a condition that failed in a check.
inline std::string
assertion (int line, const std::string &routine, const std::string &condition)
{
  return "win32_test: tests/win32_test.cpp:" + std::to_string (line) + ": void " + routine
         + "(): Assertion `" + condition + "' failed.\n";
}

// An error line: the source line of the failing call and the system's reason.
inline std::string
error_line (int line, const std::string &call, const std::string &reason)
{
  return "\n\nLine " + std::to_string (line) + ": " + call + " failed : " + reason + "\n\n";
}

// The four checks as they read on a system whose file functions work.
inline const std::string fstat_good = fstat_heading + append_step_0 + append_step_1
                                      + append_listing (512) + fstat_result (512, correct);
inline const std::string lseek_good = lseek_heading + append_step_0 + append_step_1
                                      + append_listing (512) + lseek_result (512, correct);
inline const std::string stat_good
    = stat_heading + stat_step_0 + stat_step_1 + stat_result (256, 256, correct);
inline const std::string closed_good_run = closed_heading + closed_step_0 + closed_steps_1_to_3
                                           + file_size (2) + closed_step_4 + closed_good;

inline std::string
whole (const std::string &fstat, const std::string &lseek, const std::string &stat,
       const std::string &closed)
{
  return banner + fstat + lseek + stat + closed + closing;
}

inline const std::string good_run = whole (fstat_good, lseek_good, stat_good, closed_good_run);

// A good run on a filesystem whose files have another mode, as its listings show it.
inline std::string
good_run_with_mode (const std::string &mode)
{
  static const std::string usual = "[ls -l: -rw-r--r-- ";
  std::string run = good_run;
  for (auto at = run.find (usual); at != std::string::npos; at = run.find (usual, at + 1))
    run.replace (at, usual.size (), "[ls -l: " + mode + " ");
  return run;
}

// A good run where the shell finds no ls: the listings are missing, nothing else changes.
inline const std::string good_run_without_listings
    = whole (fstat_heading + append_step_0 + append_step_1 + append_step_2 + "\n"
                 + fstat_result (512, correct),
             lseek_heading + append_step_0 + append_step_1 + append_step_2 + "\n"
                 + lseek_result (512, correct),
             stat_good, closed_good_run);

// What the program says on standard error when its report could not be written.
inline std::string
write_error (const std::string &reason)
{
  return "win32_test: write error: " + reason + "\n";
}

// What the program says, before any check, when standard output or standard error goes into a
// file of one of its scratch names.
inline std::string
into_scratch (const std::string &stream, const std::string &name)
{
  return "win32_test: " + stream + " goes to " + name + "\n"
         + "win32_test: the checks remove that file; nothing was done\n";
}

// What it says while another process holds the lock on its folder: at once, that it waits and
// how long; then who holds it (the process number and the name it runs under, each byte of the
// name that is not a printable character escaped), or that the process that took it has ended,
// or that the holder cannot be told; and when it gives up.
inline const std::string lock_waiting
    = "win32_test: another process holds the lock on this folder\n"
      "win32_test: waiting up to 10 seconds for it, anew each time it changes hands\n";
inline std::string
lock_held_by (long pid, const std::string &name)
{
  return lock_waiting + "win32_test: the holder is process " + std::to_string (pid) + "\n"
         + (name.empty () ? "" : "win32_test: it runs " + name + "\n");
}
inline std::string
lock_taken_by_ended (long pid)
{
  return lock_waiting + "win32_test: it was taken by process " + std::to_string (pid)
         + ", which has ended\n";
}
// Where the system does not tell who holds it, or not in the time a look has.
inline const std::string lock_held_untold
    = lock_waiting
      + "win32_test: its holder cannot be told here, so a change of hands is not seen\n";
inline const std::string lock_given_up
    = "win32_test: this folder is still locked after 10 seconds; no check was run\n";
// A pattern of the lines of a run that waited for a holder of this name, whatever its process
// number: or, where the holder was gone by the time the run asked who it was, those that say it
// ended, or those without its name; or, where a look came as one holder let go and the next had
// not yet taken the lock, and took it, the first two alone.  With `untold`, also those that say
// the holder cannot be told (a look run out of time on a loaded machine).
inline std::string
lock_waited_for (const std::string &name, bool untold = false)
{
  const std::regex any_pid ("process 0");
  std::string lines = harness::exactly (lock_waiting);
  for (const std::string &said :
       { lock_held_by (0, name), lock_held_by (0, ""), lock_taken_by_ended (0) })
    lines += "|" + std::regex_replace (harness::exactly (said), any_pid, "process [0-9]+");
  return untold ? lines + "|" + harness::exactly (lock_held_untold) : lines;
}
// Where the system gives it no way to wait.
inline std::string
lock_cannot_wait (const std::string &reason)
{
  return "win32_test: cannot wait for it (" + reason + "); no check was run\n";
}

// What it says where the folder cannot be locked, before it goes on unlocked.
inline std::string
unlocked (const std::string &reason)
{
  return "win32_test: folder unlocked: " + reason + "\nwin32_test: runs at once here clash\n";
}

// What it says at the end when standard output's file, which had a name, lost it during the run.
inline std::string
report_removed (const std::string &stream)
{
  return "win32_test: the report was removed: " + stream + "'s file has no name left\n";
}

// What it says at the end when standard output's file can no longer be looked at (through a
// FUSE view, a file removed or renamed by another path is looked up by its name in vain).
inline const std::string report_unseen
    = "win32_test: standard output's file can no longer be looked at\n"
      "win32_test: the report may have gone with a scratch file\n";

// What it says after the wait for the folder when an output's file lost its name meanwhile.
inline std::string
lost_while_waiting (const std::string &stream)
{
  return "win32_test: " + stream + "'s file lost its name during the wait\n"
         + "win32_test: no check was run\n";
}

// What --help and --version print on standard output, and nothing else.
inline const std::string usage
    = "Usage: win32_test [--help | --version]\n"
      "Checks that fstat(), lseek() and stat() give the right length of a file just\n"
      "written, and that a write through the descriptor of a closed stream fails.\n"
      "The report, with a verdict for each check, goes to standard output.\n"
      "Caution: it works in the current folder, where it removes whatever stands under\n"
      "fstat.dat, stat_fstat.dat and closed_write_test.txt: run it in an empty folder.\n"
      "Exit status: 0 once the report is written, whatever the verdicts; 1 when no\n"
      "check was run or the report was not written in full.  Other arguments are\n"
      "ignored.  The manual: man win32_test\n";
inline std::string
version (const std::string &number)
{
  return "win32_test " + number + "\nCopyright (c) 2026 the win32_test authors; MIT licence.\n";
}

// A run in a folder where no file can be created: each check ends at its first open.
inline std::string
every_open_refused (const std::string &reason)
{
  return whole (
      fstat_heading + append_step_0 + error_line (error_lines::fstat_create, "open()", reason),
      lseek_heading + append_step_0 + error_line (error_lines::lseek_create, "open()", reason),
      stat_heading + stat_step_0 + error_line (error_lines::stat_create, "open()", reason),
      closed_heading + closed_step_0 + error_line (error_lines::closed_open, "fopen()", reason));
}

} // namespace report
