// SPDX-License-Identifier: MIT
// The platform made to misbehave, one call at a time, with strace's fault injection: every
// error line, assertion stop and wrong verdict the report can give, each shown to come out
// exactly as it must.
#include "error_lines.h"
#include "harness.h"
#include "report.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using harness::after_listings;
using harness::exactly;
using harness::ScratchDir;
using Strings = std::vector<std::string>;
using namespace report;

namespace
{

using harness::operator<<;

// In strace options, a leading "@/" stands for the folder the case runs in.
const std::string here = "@/";

// Limits tracing, and so injection and its call counting, to the calls on one scratch file.
// strace matches a relative name only against path arguments; the absolute one also matches
// the descriptors of a file that does not exist yet when strace starts.
Strings
on (const std::string &file)
{
  return { "-P", file, "-P", here + file };
}

Strings
inject (const std::string &file, const std::string &fault)
{
  Strings options = on (file);
  options.insert (options.end (), { "-e", "inject=" + fault });
  return options;
}

// The same, but for calls that name the file alone: a descriptor open on it does not match.
Strings
inject_by_name (const std::string &file, const std::string &fault)
{
  return { "-P", file, "-e", "inject=" + fault };
}

// For calls that name no file: trace only that system call.
Strings
inject_call (const std::string &call, const std::string &fault)
{
  return { "-e", "trace=" + call, "-e", "inject=" + call + ":" + fault };
}

// Removals refused with EBUSY: the calls `when` of unlink, counted over every scratch name (a
// good run makes eight: each name cleared before its check, and its file removed after it),
// traced with the sleeps between them.
Strings
busy_removals (const std::string &when)
{
  return { "-e", "trace=unlink,clock_nanosleep,nanosleep", "-e",
           "inject=unlink:error=EBUSY:when=" + when };
}

// In the log: a refused removal of `name` is followed by a pause, not tried again at once.
std::string
paused_after_busy (const std::string &name)
{
  return R"(unlink\(")" + name + R"("\) += -1 EBUSY[^\n]*\n(?:clock_)?nanosleep\()";
}

// A status record that says the file is `size` bytes long, as the bytes strace writes over
// the one the system returned.
std::string
status_with_size (long long size)
{
  struct stat record = {};
  record.st_mode = S_IFREG | 0644;
  record.st_nlink = 1;
  record.st_size = size;
  const auto *bytes = reinterpret_cast<const unsigned char *> (&record);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < sizeof record; ++i)
    {
      hex += digits[bytes[i] >> 4];
      hex += digits[bytes[i] & 15];
    }
  return "newfstatat:poke_exit=@arg3=" + hex;
}

std::string
reason (int error)
{
  return std::strerror (error);
}

struct Fault
{
  const char *name;
  Strings strace;       // the injection; empty for a run without strace
  std::string out;      // the whole report, listings normalized
  std::string err{};    // a pattern for all of standard error
  bool aborted = false; // an assertion stop, or else a complete run with status 0
  std::map<std::string, long long> left = {}; // the scratch files left, with their sizes
  std::string log{};                          // a pattern that the strace log must hold
  bool without_ls = false;                    // run with a search path on which there is no ls
  const char *planted = nullptr;              // a file of 7 bytes put under this name first
  harness::Descriptors descriptors = {};      // the standard descriptors the run is handed
  int exit_code = 0;                          // the status of a complete run
};

const harness::Descriptors output_full = { harness::Descriptor::usual, harness::Descriptor::full };
const harness::Descriptors output_closed
    = { harness::Descriptor::usual, harness::Descriptor::closed };
const harness::Descriptors input_and_output_closed
    = { harness::Descriptor::closed, harness::Descriptor::closed };
const harness::Descriptors errors_closed
    = { harness::Descriptor::usual, harness::Descriptor::usual, harness::Descriptor::closed };

// Standard output sent into fstat.dat, while the status query of that file numbered `when`
// fails: the report is lost with the file, and the end says so, with status 1.
Fault
report_lost_with (const char *name, const std::string &when)
{
  return { name,
           inject ("fstat.dat", "newfstatat:error=EIO:when=" + when),
           "",
           exactly (report_removed ("standard output")),
           false,
           {},
           "",
           false,
           nullptr,
           { harness::Descriptor::usual, harness::Descriptor::file, harness::Descriptor::usual,
             "fstat.dat" },
           1 };
}

// The parts of the report up to a step, for the cases that end or stop there.
const std::string stat_to_1 = stat_heading + stat_step_0 + stat_step_1;
const std::string fstat_to_3
    = fstat_to_1 + append_listing (512) + "3) Now use fstat() to get the file length.\n";
const std::string before_lseek = banner + fstat_good;
const std::string before_stat = before_lseek + lseek_good;
const std::string before_closed = before_stat + stat_good;

std::string
with_fstat (const std::string &section)
{
  return whole (section, lseek_good, stat_good, closed_good_run);
}

std::string
with_lseek (const std::string &section)
{
  return whole (fstat_good, section, stat_good, closed_good_run);
}

std::string
with_stat (const std::string &section)
{
  return whole (fstat_good, lseek_good, section, closed_good_run);
}

std::string
with_closed (const std::string &section)
{
  return whole (fstat_good, lseek_good, stat_good, section);
}

// In the log: after the forged call, the file is still there when the next check clears its name
// before it creates the file anew.
const std::string file_stays_for_next_check
    = R"(\(INJECTED[^\n]*\n(?:(?!unlink)[^\n]*\n)*unlink\("fstat\.dat"\) += 0\n)"
      R"(openat\(AT_FDCWD, "fstat\.dat", O_WRONLY\|O_CREAT\|O_EXCL)";

const char run_listing[] = "system (data) >= 0";

const Fault faults[] = {
  // Error lines: the check ends, the others run, the exit status is 0.
  { "create_in_fstat_check", inject ("fstat.dat", "openat:error=EACCES:when=1"),
    with_fstat (fstat_heading + append_step_0
                + error_line (error_lines::fstat_create, "open()", reason (EACCES))) },
  { "reopen_in_fstat_check",
    inject ("fstat.dat", "openat:error=ENOENT:when=2"),
    with_fstat (fstat_to_1 + error_line (error_lines::fstat_reopen, "open()", reason (ENOENT))),
    "",
    false,
    {},
    file_stays_for_next_check },
  { "create_in_lseek_check", inject ("fstat.dat", "openat:error=EDQUOT:when=3"),
    with_lseek (lseek_heading + append_step_0
                + error_line (error_lines::lseek_create, "open()", reason (EDQUOT))) },
  { "reopen_in_lseek_check",
    inject ("fstat.dat", "openat:error=EPERM:when=4"),
    with_lseek (lseek_to_1 + error_line (error_lines::lseek_reopen, "open()", reason (EPERM))),
    "",
    false,
    { { "fstat.dat", 256 } } },
  { "measuring_fstat",
    inject ("fstat.dat", "newfstatat:error=EIO:when=3"),
    with_fstat (fstat_to_3 + "\n\nLine " + std::to_string (error_lines::fstat_measure)
                + ": fstat() returned error : " + reason (EIO) + "\n"),
    "",
    false,
    {},
    R"(\(INJECTED\)\nclose\([0-9]+\) += 0\n)" },
  { "create_stat_file", inject ("stat_fstat.dat", "openat:error=EROFS:when=1"),
    with_stat (stat_heading + stat_step_0
               + error_line (error_lines::stat_create, "open()", reason (EROFS))) },
  { "stat_by_name",
    inject ("stat_fstat.dat", "newfstatat:error=ENOENT:when=2"),
    with_stat (stat_to_1 + error_line (error_lines::stat_by_name, "stat()", reason (ENOENT))),
    "",
    false,
    {},
    R"(\(INJECTED\)\nclose\([0-9]+\) += 0\nunlink\("stat_fstat\.dat"\) += 0\n)" },
  { "fstat_by_descriptor",
    inject ("stat_fstat.dat", "newfstatat:error=EBADF:when=3"),
    with_stat (stat_to_1 + error_line (error_lines::stat_by_descriptor, "fstat()", reason (EBADF))),
    "",
    false,
    {},
    R"(\(INJECTED\)\nclose\([0-9]+\) += 0\nunlink\("stat_fstat\.dat"\) += 0\n)" },
  { "fopen", inject ("closed_write_test.txt", "openat:error=ENOSPC:when=1"),
    with_closed (closed_heading + closed_step_0
                 + error_line (error_lines::closed_open, "fopen()", reason (ENOSPC))) },

  // Assertion stops: the report up to the failing step, the diagnostic, the file kept.
  { "first_write_in_fstat_check",
    inject ("fstat.dat", "write:retval=0:when=1"),
    banner + fstat_heading + append_step_0,
    exactly (assertion (error_lines::fstat_first_write, "show_fstat_error", write_block)),
    true,
    { { "fstat.dat", 0 } } },
  { "second_write_in_fstat_check",
    inject ("fstat.dat", "write:error=ENOSPC:when=2"),
    banner + fstat_to_1,
    exactly (assertion (error_lines::fstat_second_write, "show_fstat_error", write_block)),
    true,
    { { "fstat.dat", 256 } } },
  { "listing_in_fstat_check",
    inject_call ("wait4", "error=ECHILD:when=1"),
    banner + fstat_to_1 + append_step_2 + listing (512),
    exactly (assertion (error_lines::fstat_listing, "show_fstat_error", run_listing)),
    true,
    { { "fstat.dat", 512 } } },
  { "first_write_in_lseek_check",
    inject ("fstat.dat", "write:error=EFBIG:when=3"),
    before_lseek + lseek_heading + append_step_0,
    exactly (assertion (error_lines::lseek_first_write, "show_lseek_error", write_block)),
    true,
    { { "fstat.dat", 0 } } },
  { "second_write_in_lseek_check",
    inject ("fstat.dat", "write:retval=0:when=4"),
    before_lseek + lseek_to_1,
    exactly (assertion (error_lines::lseek_second_write, "show_lseek_error", write_block)),
    true,
    { { "fstat.dat", 256 } } },
  { "listing_in_lseek_check",
    inject_call ("wait4", "error=ECHILD:when=2"),
    before_lseek + lseek_to_1 + append_step_2 + listing (512),
    exactly (assertion (error_lines::lseek_listing, "show_lseek_error", run_listing)),
    true,
    { { "fstat.dat", 512 } } },
  { "write_in_stat_check",
    inject ("stat_fstat.dat", "write:retval=0:when=1"),
    before_stat + stat_heading + stat_step_0,
    exactly (assertion (error_lines::stat_write, "show_stat_fstat_error", write_block)),
    true,
    { { "stat_fstat.dat", 0 } } },
  { "write_before_close",
    inject ("closed_write_test.txt", "write:error=EIO:when=1"),
    before_closed + closed_heading + closed_step_0 + closed_steps_1_2,
    exactly (assertion (error_lines::closed_write, "write_to_closed_file",
                        R"(write (fd, "a\n", 2) > 0)")),
    true,
    { { "closed_write_test.txt", 0 } } },

  // Wrong verdicts.
  { "lost_append",
    inject ("fstat.dat", "write:retval=256:when=2"),
    with_fstat (fstat_to_1 + append_listing (256) + fstat_result (256, wrong)),
    "",
    false,
    {},
    file_stays_for_next_check },
  { "stale_fstat",
    inject ("fstat.dat", status_with_size (256) + ":when=3"),
    with_fstat (fstat_to_1 + append_listing (512) + fstat_result (256, wrong)),
    "",
    false,
    {},
    file_stays_for_next_check },
  { "lying_seek",
    inject ("fstat.dat", "lseek:retval=256:when=3"),
    with_lseek (lseek_to_1 + append_listing (512) + lseek_result (256, wrong)),
    "",
    false,
    { { "fstat.dat", 512 } } },
  { "failing_seek",
    inject ("fstat.dat", "lseek:error=ESPIPE:when=3"),
    with_lseek (lseek_to_1 + append_listing (512) + lseek_result (-1, wrong)),
    "",
    false,
    { { "fstat.dat", 512 } } },
  { "length_by_name_lags", inject ("stat_fstat.dat", status_with_size (0) + ":when=2"),
    with_stat (stat_to_1 + stat_result (0, 256, wrong)) },
  { "length_by_descriptor_lags", inject ("stat_fstat.dat", status_with_size (0) + ":when=3"),
    with_stat (stat_to_1 + stat_result (256, 0, wrong)) },
  { "both_lengths_zero", inject ("stat_fstat.dat", status_with_size (0) + ":when=2..3"),
    with_stat (stat_to_1 + stat_result (0, 0, wrong)) },
  { "equal_lengths_not_256", inject ("stat_fstat.dat", status_with_size (100) + ":when=2..3"),
    with_stat (stat_to_1 + stat_result (100, 100, correct)) },
  { "lengths_differ_above_bit_31",
    inject ("stat_fstat.dat", status_with_size ((1LL << 32) + 256) + ":when=3"),
    with_stat (stat_to_1 + stat_result (256, 4294967552LL, wrong)) },
  { "close_leaves_descriptor_open", inject ("closed_write_test.txt", "close:retval=0:when=1"),
    with_closed (closed_heading + closed_step_0 + closed_steps_1_to_3 + file_size (2)
                 + closed_step_4 + closed_wrong + file_size (4)) },
  // A write that neither fails nor writes is no error either.
  { "write_after_close_writes_nothing",
    { "-P", "closed_write_test.txt", "-P", here + "closed_write_test.txt", "-e",
      "inject=close:retval=0:when=1", "-e", "inject=write:retval=0:when=2" },
    with_closed (closed_heading + closed_step_0 + closed_steps_1_to_3 + file_size (2)
                 + closed_step_4 + closed_wrong + file_size (2)) },
  // Lengths that are right only in their low 32 bits, and lengths past the expected one.
  { "fstat_length_above_bit_31",
    inject ("fstat.dat", status_with_size ((1LL << 32) + 512) + ":when=3"),
    with_fstat (fstat_to_1 + append_listing (512) + fstat_result (4294967808LL, wrong)),
    "",
    false,
    {},
    file_stays_for_next_check },
  { "seek_position_above_bit_31",
    inject ("fstat.dat", "lseek:retval=4294967808:when=3"),
    with_lseek (lseek_to_1 + append_listing (512) + lseek_result (4294967808LL, wrong)),
    "",
    false,
    { { "fstat.dat", 512 } } },
  { "length_by_name_above_bit_31",
    inject ("stat_fstat.dat", status_with_size ((1LL << 32) + 256) + ":when=2"),
    with_stat (stat_to_1 + stat_result (4294967552LL, 256, wrong)) },
  { "size_line_above_bit_31",
    inject ("closed_write_test.txt", status_with_size ((1LL << 32) + 2) + ":when=1"),
    with_closed (closed_heading + closed_step_0 + closed_steps_1_to_3 + file_size (4294967298LL)
                 + closed_step_4 + closed_good) },
  // The size line's query by name fails: what it then shows is the zeroed record's size.
  { "size_query_fails", inject_by_name ("closed_write_test.txt", "newfstatat:error=EACCES:when=1"),
    with_closed (closed_heading + closed_step_0 + closed_steps_1_to_3 + file_size (0)
                 + closed_step_4 + closed_good) },
  { "fstat_says_too_long",
    inject ("fstat.dat", status_with_size (1024) + ":when=3"),
    with_fstat (fstat_to_1 + append_listing (512) + fstat_result (1024, wrong)),
    "",
    false,
    {},
    file_stays_for_next_check },
  { "seek_past_the_end",
    inject ("fstat.dat", "lseek:retval=1024:when=3"),
    with_lseek (lseek_to_1 + append_listing (512) + lseek_result (1024, wrong)),
    "",
    false,
    { { "fstat.dat", 512 } } },
  // The seek that places the second block does nothing: the block goes over the first one.
  { "placing_seek_does_nothing",
    inject ("fstat.dat", "lseek:retval=256:when=1"),
    with_fstat (fstat_to_1 + append_listing (256) + fstat_result (256, wrong)),
    "",
    false,
    {},
    file_stays_for_next_check },
  // A status by name that says another length than the one by descriptor: only the queries made
  // by descriptor may measure the open file.
  { "fstat_check_measures_by_descriptor", inject_by_name ("fstat.dat", status_with_size (256)),
    good_run },
  { "stat_check_asks_by_name_and_by_descriptor",
    inject_by_name ("stat_fstat.dat", status_with_size (100)),
    with_stat (stat_to_1 + stat_result (100, 256, wrong)) },

  // A name planted again between its removal and the exclusive create, as the removal is made to
  // do nothing: the file planted is refused, neither truncated nor written.
  { "planted_again_as_append_file",
    inject ("fstat.dat", "unlink:retval=0:when=1"),
    with_fstat (fstat_heading + append_step_0
                + error_line (error_lines::fstat_create, "open()", reason (EEXIST))),
    "",
    false,
    {},
    "",
    false,
    "fstat.dat" },
  { "planted_again_as_stat_file",
    inject ("stat_fstat.dat", "unlink:retval=0:when=1"),
    with_stat (stat_heading + stat_step_0
               + error_line (error_lines::stat_create, "open()", reason (EEXIST))),
    "",
    false,
    { { "stat_fstat.dat", 7 } },
    "",
    false,
    "stat_fstat.dat" },
  { "planted_again_as_stream_file",
    inject ("closed_write_test.txt", "unlink:retval=0:when=1"),
    with_closed (closed_heading + closed_step_0
                 + error_line (error_lines::closed_open, "fopen()", reason (EEXIST))),
    "",
    false,
    { { "closed_write_test.txt", 7 } },
    "",
    false,
    "closed_write_test.txt" },

  // The file a correct fstat() verdict was given on is removed at once, not left for the next
  // check's name clearing, which here fails: the lseek check ends with its error line.
  { "lseek_check_cannot_clear_its_name", inject_by_name ("fstat.dat", "unlink:error=EACCES:when=3"),
    with_lseek (lseek_heading + append_step_0
                + error_line (error_lines::lseek_create, "open()", reason (EACCES))) },

  // A removal refused with EBUSY, as the client of a network filesystem refuses it for a moment
  // after the file's close, is tried again after a pause until it is made: the removal of the
  // file a verdict was given on, and the clearing of a name before its check.  One that stays
  // refused (here for 39 tries, more than the program makes), or is refused for another
  // reason, leaves the file, and the run goes on.
  { "removal_busy_for_a_moment",
    busy_removals ("4..8"),
    good_run,
    "",
    false,
    {},
    paused_after_busy (R"(fstat\.dat)") },
  { "name_clearing_busy_for_a_moment",
    busy_removals ("5..6"),
    good_run,
    "",
    false,
    {},
    paused_after_busy (R"(stat_fstat\.dat)") },
  { "removal_stays_busy",
    inject_by_name ("closed_write_test.txt", "unlink:error=EBUSY:when=2..40"),
    good_run,
    "",
    false,
    { { "closed_write_test.txt", 2 } } },
  { "removal_refused",
    inject_by_name ("stat_fstat.dat", "unlink:error=EPERM:when=2"),
    good_run,
    "",
    false,
    { { "stat_fstat.dat", 256 } } },

  // A report that could not be written: the first reason is given, with status 1.  The first
  // write is the banner's first line; with glibc's line buffering the twelfth is step line 0.
  { "first_write_error_is_given",
    inject_call ("write", "error=EIO:when=1"),
    "",
    after_listings (write_error (reason (EIO))),
    false,
    {},
    "",
    false,
    nullptr,
    output_full,
    1 },
  { "step_line_lost",
    inject_call ("write", "error=EIO:when=12"),
    whole (fstat_heading + append_step_1 + append_listing (512) + fstat_result (512, correct),
           lseek_good, stat_good, closed_good_run),
    exactly (write_error (reason (EIO))),
    false,
    {},
    "",
    false,
    nullptr,
    {},
    1 },
  // Standard input and output closed, and no null device to hold their numbers with (a bare
  // chroot): no scratch file takes either number, so none holds report text, and every check
  // still tidies up.
  { "no_null_device",
    inject_by_name ("/dev/null", "openat:error=ENOENT"),
    "",
    after_listings (write_error (reason (EBADF))),
    false,
    {},
    "",
    false,
    nullptr,
    input_and_output_closed,
    1 },
  // Standard output closed where neither the null device nor the folder can be opened (a
  // sandbox that lets the run work in its folder but not read it): the number is held all the
  // same, so that the first scratch file does not take it, and the folder goes unlocked.
  { "no_null_device_nor_folder",
    { "-P", "/dev/null", "-P", ".", "-e", "inject=openat:error=EACCES" },
    "",
    exactly (unlocked (reason (EACCES))) + after_listings (write_error (reason (EBADF))),
    false,
    {},
    "",
    false,
    nullptr,
    output_closed,
    1 },
  // With standard error closed, the diagnostic of a stop goes nowhere, and not into a file.
  { "stop_with_errors_closed",
    inject ("fstat.dat", "write:retval=0:when=1"),
    banner + fstat_heading + append_step_0,
    "",
    true,
    { { "fstat.dat", 0 } },
    "",
    false,
    nullptr,
    errors_closed },

  // A folder that cannot be locked is checked all the same, and the run says so.
  { "folder_lock_refused", inject_call ("flock", "error=ENOLCK"), good_run,
    exactly (unlocked (reason (ENOLCK))) },
  // Standard output sent into a scratch file, where the look at it before the first check fails
  // (its status query, or the one of the scratch name; the first query of the file is that of
  // the standard descriptors): the report goes with the file, and the end says so.
  report_lost_with ("start_query_of_output_fails", "2"),
  report_lost_with ("start_query_of_scratch_name_fails", "3"),

  // The shell runs the listing, or fails to, on its own account: neither is a stop.
  { "shell_cannot_start", inject_call ("clone3", "error=EAGAIN:when=1"),
    with_fstat (fstat_to_1 + append_step_2 + "\n" + fstat_result (512, correct)) },
  { "no_ls_on_search_path",
    {},
    good_run_without_listings,
    "(.*ls.*not found.*\n){2}",
    false,
    {},
    "",
    true },
};

// Why strace cannot be used here, or "" where it can.
std::string
strace_unusable (const std::string &strace)
{
  if (strace.empty ())
    return "strace is not installed";
  ScratchDir dir;
  const auto probe = harness::run ({ strace, "-o", "/dev/null", "-qq", "true" }, dir.path ());
  return probe.exit_code == 0 ? "" : "strace cannot trace here (no ptrace?): " + probe.err;
}

class InjectedFault : public testing::TestWithParam<Fault>
{
protected:
  static void
  SetUpTestSuite ()
  {
    strace_ = harness::find_on_path ("strace");
    skip_reason_ = strace_unusable (strace_);
  }

  static std::string strace_;
  static std::string skip_reason_;
};

std::string InjectedFault::strace_;
std::string InjectedFault::skip_reason_;

TEST_P (InjectedFault, IsReportedExactly)
{
  const Fault &fault = GetParam ();
  ScratchDir dir;
  ScratchDir logs;
  const std::string log = logs / "strace.log";
  Strings argv;
  if (fault.without_ls)
    argv = { "env", "PATH=" + logs.path (), harness::program () };
  else
    {
      if (!skip_reason_.empty ())
        GTEST_SKIP () << skip_reason_;
      argv = { strace_, "-o", log, "-qq" };
#ifdef WIN32_TEST_SANITIZED
      // LeakSanitizer stops a traced process: it needs to trace the process itself.
      argv.insert (argv.end (), { "-E", "ASAN_OPTIONS=detect_leaks=0" });
#endif
      std::transform (fault.strace.begin (), fault.strace.end (), std::back_inserter (argv),
                      [&dir] (const std::string &option) {
                        return option.rfind (here, 0) == 0 ? dir / option.substr (here.size ())
                                                           : option;
                      });
      argv.push_back (harness::program ());
    }

  if (fault.planted != nullptr)
    harness::write_file (dir / fault.planted, "planted");

  const harness::Outcome outcome
      = harness::run (argv, dir.path (), harness::Channel::pipes, fault.descriptors);

  EXPECT_EQ (harness::normalize_listings (outcome.out), fault.out);
  // strace's own words (a file named to it is there already, a value is clipped for 32-bit
  // programs) are no part of the run's.
  std::string err;
  std::istringstream err_lines (outcome.err);
  for (std::string line; std::getline (err_lines, line);)
    if (line.rfind (strace_ + ": ", 0) != 0)
      err += line + (err_lines.eof () ? "" : "\n");
  EXPECT_TRUE (std::regex_match (err, std::regex (fault.err)))
      << "standard error:\n" + err + "does not match:\n" + fault.err;
  if (fault.aborted)
    EXPECT_EQ (outcome.signal, SIGABRT);
  else
    EXPECT_EQ (outcome.exit_code, fault.exit_code);
  EXPECT_EQ (harness::file_sizes (dir.path ()), fault.left);
  // Made with mode 0644, or 0666 by fopen, under the suite's umask of 0.
  for (const auto &left : fault.left)
    if (fault.planted == nullptr || left.first != fault.planted)
      {
        struct stat status = {};
        lstat ((dir / left.first).c_str (), &status);
        EXPECT_EQ (status.st_mode & 07777, left.first == "closed_write_test.txt" ? 0666U : 0644U)
            << left.first;
      }
  if (!fault.log.empty ())
    {
      const std::string trace = harness::read_file (log);
      EXPECT_TRUE (std::regex_search (trace, std::regex (fault.log)))
          << "strace log:\n" + trace + "does not hold:\n" + fault.log;
    }
}

INSTANTIATE_TEST_SUITE_P (Faults, InjectedFault, testing::ValuesIn (faults), harness::CaseName ());

// Something planted over the scratch file between its creation and its reopening, while strace
// holds the reopen back, is not written through: a symbolic link is not followed, and a hard
// link to a file elsewhere or a FIFO, which a reopen would open, is not the file the check
// created.  The check gives its error line, and the file at the other end keeps its bytes.
enum class Planted
{
  symbolic_link,
  hard_link,
  fifo,
};

struct PlantedBeforeReopen
{
  const char *name;
  Planted planted;
  int reason;
};

class BeforeReopen : public testing::TestWithParam<PlantedBeforeReopen>
{
};

TEST_P (BeforeReopen, IsNotWrittenThrough)
{
  const PlantedBeforeReopen &row = GetParam ();
  const std::string strace = harness::find_on_path ("strace");
  const std::string unusable = strace_unusable (strace);
  if (!unusable.empty ())
    GTEST_SKIP () << unusable;
  ScratchDir dir;
  // On the same filesystem as the folder, so that a hard link can reach it.
  ScratchDir elsewhere;
  const std::string other = elsewhere / "precious";
  const std::string precious (1000, 'p');
  harness::write_file (other, precious);
  const std::string scratch = dir / "fstat.dat";
  Strings argv
      = { strace,      "-o", "/dev/null", "-qq", "-P",
          "fstat.dat", "-P", scratch,     "-e",  "inject=openat:delay_enter=3000000:when=2" };
#ifdef WIN32_TEST_SANITIZED
  argv.insert (argv.end (), { "-E", "ASAN_OPTIONS=detect_leaks=0" });
#endif
  argv.push_back (harness::program ());

  auto running
      = std::async (std::launch::async, [&argv, &dir] { return harness::run (argv, dir.path ()); });
  // Once the first block is there, the reopen is next, and held back for three seconds.
  const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (20);
  struct stat status = {};
  while ((stat (scratch.c_str (), &status) != 0 || status.st_size != 256)
         && std::chrono::steady_clock::now () < deadline)
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
  const std::string planted = dir / "planted";
  switch (row.planted)
    {
    case Planted::symbolic_link:
      ASSERT_EQ (symlink (other.c_str (), planted.c_str ()), 0);
      break;
    case Planted::hard_link:
      ASSERT_EQ (link (other.c_str (), planted.c_str ()), 0);
      break;
    case Planted::fifo:
      ASSERT_EQ (mkfifo (planted.c_str (), 0644), 0);
      break;
    }
  ASSERT_EQ (rename (planted.c_str (), scratch.c_str ()), 0);
  const harness::Outcome outcome = running.get ();

  EXPECT_EQ (harness::normalize_listings (outcome.out),
             with_fstat (fstat_to_1
                         + error_line (error_lines::fstat_reopen, "open()", reason (row.reason))));
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_EQ (harness::read_file (other), precious);
  EXPECT_EQ (dir.entries (), Strings{});
}

INSTANTIATE_TEST_SUITE_P (
    LinkPlanted, BeforeReopen,
    testing::Values (PlantedBeforeReopen{ "symbolic_link", Planted::symbolic_link, ELOOP },
                     PlantedBeforeReopen{ "hard_link", Planted::hard_link, EEXIST },
                     PlantedBeforeReopen{ "fifo", Planted::fifo, EEXIST }),
    harness::CaseName ());

} // namespace
