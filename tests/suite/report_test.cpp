// SPDX-License-Identifier: MIT
// The whole report of runs on this machine, whose file functions work, and of runs in folders
// that stand in the program's way.
#include "error_lines.h"
#include "harness.h"
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using harness::Channel;
using harness::ScratchDir;
using Strings = std::vector<std::string>;

namespace
{

using harness::operator<<;

struct ReadingCase
{
  const char *name;
  Strings arguments;
  Channel channel;
  bool under_valgrind = false;
};

class WholeReport : public testing::TestWithParam<ReadingCase>
{
};

TEST_P (WholeReport, IsExactAndLeavesNothingBehind)
{
  const ReadingCase &reading = GetParam ();
  ScratchDir dir;
  Strings argv;
  if (reading.under_valgrind)
    {
#ifdef WIN32_TEST_SANITIZED
      GTEST_SKIP () << "a sanitized build has its own memory checker, which valgrind cannot run";
#endif
      const std::string valgrind = harness::find_on_path ("valgrind");
      if (valgrind.empty ())
        GTEST_SKIP () << "valgrind is not installed";
      // Any invalid access, and any block of the program's own that it loses, fails the run.
      argv = { valgrind,
               "--quiet",
               "--error-exitcode=1",
               "--leak-check=full",
               "--show-leak-kinds=definite,indirect,possible",
               "--errors-for-leak-kinds=definite,indirect,possible" };
    }
  argv.push_back (harness::program ());
  argv.insert (argv.end (), reading.arguments.begin (), reading.arguments.end ());

  const harness::Outcome outcome = harness::run (argv, dir.path (), reading.channel);

  EXPECT_EQ (harness::normalize_listings (outcome.out), report::good_run);
  EXPECT_EQ (outcome.err, "");
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_EQ (dir.entries (), Strings{});
}

INSTANTIATE_TEST_SUITE_P (
    Readings, WholeReport,
    testing::Values (ReadingCase{ "pipe", {}, Channel::pipes },
                     ReadingCase{ "file", {}, Channel::file },
                     ReadingCase{ "terminal", {}, Channel::terminal },
                     ReadingCase{ "arguments",
                                  { "-h", "-v", "fstat.dat", "", "--helpful", "--help=all" },
                                  Channel::pipes },
                     ReadingCase{ "arguments_on_terminal", { "-V", "--ver" }, Channel::terminal },
                     ReadingCase{ "valgrind", {}, Channel::pipes, true }),
    harness::CaseName ());

// Each file of a folder with what it holds.
std::map<std::string, std::string>
contents_of (const ScratchDir &dir)
{
  std::map<std::string, std::string> contents;
  for (const auto &name : dir.entries ())
    contents[name] = harness::read_file (dir / name);
  return contents;
}

// Each scratch file as an earlier run left it, with what it holds.
std::map<std::string, std::string>
left_by_earlier_run ()
{
  std::map<std::string, std::string> left;
  for (const char *name : report::scratch_names)
    left[name] = report::left_by_earlier_run;
  return left;
}

// Plants in `dir` the scratch files an earlier run left.
void
plant_earlier_run (const ScratchDir &dir)
{
  for (const auto &[name, content] : left_by_earlier_run ())
    harness::write_file (dir / name, content);
}

// --help and --version, wherever they stand among the arguments (the first one counts), are
// answered on standard output and nothing else is done: the files under the scratch names stay
// as they were, even in a folder whose lock another process holds; an output that takes no
// writes is said so, as for a report, and one that never had a name is no loss.
struct Request
{
  const char *name;
  Strings arguments;
  std::string out;
  Channel channel = Channel::pipes;
  harness::Descriptor out_to = harness::Descriptor::usual;
  std::string err = {};
  int exit_code = 0;
  bool folder_held = false;
  harness::Descriptor err_to = harness::Descriptor::usual;
};

class InformationRequests : public testing::TestWithParam<Request>
{
};

TEST_P (InformationRequests, AreAnsweredAndTouchNothing)
{
  const Request &request = GetParam ();
  ScratchDir dir;
  plant_earlier_run (dir);
  // No early return between the open and the close, which would leave the folder open.
  const int folder
      = request.folder_held ? open (dir.path ().c_str (), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  const bool held = folder >= 0 && flock (folder, LOCK_EX | LOCK_NB) == 0;
  EXPECT_EQ (held, request.folder_held) << "the test cannot hold the folder's lock";
  Strings argv = { harness::program () };
  argv.insert (argv.end (), request.arguments.begin (), request.arguments.end ());

  const harness::Outcome outcome
      = harness::run (argv, dir.path (), request.channel,
                      { harness::Descriptor::usual, request.out_to, request.err_to });
  if (folder >= 0)
    close (folder);

  EXPECT_EQ (outcome.out, request.out);
  EXPECT_EQ (outcome.err, request.err);
  EXPECT_EQ (outcome.exit_code, request.exit_code);
  EXPECT_EQ (contents_of (dir), left_by_earlier_run ());
}

const std::string version_text = report::version (WIN32_TEST_VERSION);

INSTANTIATE_TEST_SUITE_P (
    Requests, InformationRequests,
    testing::Values (
        Request{ "help", { "--help" }, report::usage },
        Request{ "version", { "--version" }, version_text },
        Request{ "help_on_terminal", { "--help" }, report::usage, Channel::terminal },
        Request{ "help_among_ignored_arguments", { "-v", "fstat.dat", "--help" }, report::usage },
        Request{ "first_of_both_counts", { "--version", "--help" }, version_text },
        Request{ "help_in_a_held_folder",
                 { "--help" },
                 report::usage,
                 Channel::pipes,
                 harness::Descriptor::usual,
                 "",
                 0,
                 true },
        Request{ "help_to_a_full_output",
                 { "--help" },
                 "",
                 Channel::pipes,
                 harness::Descriptor::full,
                 report::write_error (std::strerror (ENOSPC)),
                 1 },
        // Into the unnamed file that `make -O` collects a job's output in.
        Request{ "version_into_a_nameless_file", { "--version" }, version_text, Channel::file },
        Request{ "help_with_errors_into_a_nameless_file",
                 { "--help" },
                 report::usage,
                 Channel::pipes,
                 harness::Descriptor::usual,
                 "",
                 0,
                 false,
                 harness::Descriptor::nameless }),
    harness::CaseName ());

TEST (LeftoverScratchFiles, AreTruncatedAndRemoved)
{
  ScratchDir dir;
  harness::write_file (dir / "fstat.dat", std::string (100000, 'x'));
  harness::write_file (dir / "stat_fstat.dat", std::string (3000, 'y'));
  harness::write_file (dir / "closed_write_test.txt", "left from an earlier run\n");

  const harness::Outcome outcome = harness::run ({ harness::program () }, dir.path ());

  EXPECT_EQ (harness::normalize_listings (outcome.out), report::good_run);
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_EQ (dir.entries (), Strings{});
}

// Folders the unprivileged user may not use in full.  One it may enter and read but not write:
// every check stops at its first open.  One it may write in but not read (a drop box, mode
// 0333): it cannot be opened to be locked, so the run says so and checks unlocked.
struct FolderMode
{
  const char *name;
  fs::perms mode;
  std::string out;
  std::string err;
};

class FolderOfMode : public testing::TestWithParam<FolderMode>
{
};

TEST_P (FolderOfMode, IsCheckedAsFarAsItLets)
{
  ScratchDir bin;
  ScratchDir dir;
  const std::string program = harness::program_in (bin);
  fs::permissions (dir.path (), GetParam ().mode);
  const Strings argv = harness::as_unprivileged ({ program });
  if (argv.empty ())
    GTEST_SKIP () << "running as root without setpriv: cannot become an unprivileged user";

  const harness::Outcome outcome = harness::run (argv, dir.path ());

  EXPECT_EQ (harness::normalize_listings (outcome.out), GetParam ().out);
  EXPECT_EQ (outcome.err, GetParam ().err);
  EXPECT_EQ (outcome.exit_code, 0);
  fs::permissions (dir.path (), fs::perms (0755));
  EXPECT_EQ (dir.entries (), Strings{});
}

const std::string permission_denied = std::strerror (EACCES);

INSTANTIATE_TEST_SUITE_P (
    Modes, FolderOfMode,
    testing::Values (FolderMode{ "unwritable", fs::perms (0555),
                                 report::every_open_refused (permission_denied), "" },
                     FolderMode{ "unreadable", fs::perms (0333), report::good_run,
                                 report::unlocked (permission_denied) }),
    harness::CaseName ());

// What stands under a scratch name before a run is removed, the name alone, and the file is
// made anew: a link is not followed, a FIFO is neither waited on nor written to, and the file at
// the other end of any link keeps its bytes.  A link to the very file standard output goes to
// (`ln -s out fstat.dat; win32_test >out`) is no output into a scratch file: the link alone goes,
// and the whole report is in the file.
enum class Planted
{
  symbolic_link,
  link_to_output,
  dangling_link,
  hard_link,
  fifo,
  fifo_with_reader,
};

struct PlantedKind
{
  const char *name;
  Planted kind;
};

using report::scratch_names;

class PlantedNames : public testing::TestWithParam<std::tuple<PlantedKind, const char *>>
{
};

TEST_P (PlantedNames, AreRemovedAndNeverUsed)
{
  const Planted kind = std::get<0> (GetParam ()).kind;
  const std::string name = std::get<1> (GetParam ());
  ScratchDir dir;
  ScratchDir elsewhere;
  const std::string other = elsewhere / "precious";
  const std::string precious (1000, 'p');
  if (kind != Planted::dangling_link)
    harness::write_file (other, precious);
  int reader = -1;
  harness::Descriptors descriptors;
  switch (kind)
    {
    case Planted::link_to_output:
      descriptors = { harness::Descriptor::usual, harness::Descriptor::file,
                      harness::Descriptor::usual, other.c_str () };
      fs::create_symlink (other, dir / name);
      break;
    case Planted::symbolic_link:
    case Planted::dangling_link:
      fs::create_symlink (other, dir / name);
      break;
    case Planted::hard_link:
      fs::create_hard_link (other, dir / name);
      break;
    case Planted::fifo_with_reader:
    case Planted::fifo:
      ASSERT_EQ (mkfifo ((dir / name).c_str (), 0644), 0) << std::strerror (errno);
      if (kind == Planted::fifo_with_reader)
        reader = open ((dir / name).c_str (), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_TRUE (kind == Planted::fifo || reader >= 0) << std::strerror (errno);
      break;
    }

  const harness::Outcome outcome
      = harness::run ({ harness::program () }, dir.path (), Channel::pipes, descriptors);

  EXPECT_FALSE (outcome.hung);
  EXPECT_EQ (outcome.err, "");
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_EQ (dir.entries (), Strings{});
  if (kind == Planted::link_to_output)
    EXPECT_EQ (harness::normalize_listings (harness::read_file (other)), report::good_run);
  else
    EXPECT_EQ (harness::normalize_listings (outcome.out), report::good_run);
  if (kind == Planted::dangling_link)
    EXPECT_EQ (elsewhere.entries (), Strings{});
  else if (kind != Planted::link_to_output)
    {
      EXPECT_EQ (harness::read_file (other), precious);
    }
  if (reader >= 0)
    {
      char byte = 0;
      EXPECT_EQ (read (reader, &byte, 1), 0) << "the FIFO's reader was sent data";
      close (reader);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Kinds, PlantedNames,
    testing::Combine (testing::Values (PlantedKind{ "symbolic_link", Planted::symbolic_link },
                                       PlantedKind{ "link_to_output", Planted::link_to_output },
                                       PlantedKind{ "dangling_link", Planted::dangling_link },
                                       PlantedKind{ "hard_link", Planted::hard_link },
                                       PlantedKind{ "fifo", Planted::fifo },
                                       PlantedKind{ "fifo_with_reader",
                                                    Planted::fifo_with_reader }),
                      testing::ValuesIn (scratch_names)),
    [] (const testing::TestParamInfo<PlantedNames::ParamType> &row) {
      std::string name
          = std::string (std::get<0> (row.param).name) + "_as_" + std::get<1> (row.param);
      std::replace (name.begin (), name.end (), '.', '_');
      return name;
    });

// A name that cannot be removed gives the check's error line with the reason, and stays.
struct Unremovable
{
  const char *name;
  const char *scratch;
  bool directory; // or else a file of root's in a sticky folder, for the user nobody
  std::string report;
};

class UnremovableNames : public testing::TestWithParam<Unremovable>
{
};

TEST_P (UnremovableNames, GiveTheErrorLine)
{
  const Unremovable &planted = GetParam ();
  ScratchDir bin;
  ScratchDir dir;
  const std::string path = dir / planted.scratch;
  Strings argv = { harness::program () };
  if (planted.directory)
    fs::create_directory (path);
  else
    {
      if (geteuid () != 0)
        GTEST_SKIP () << "a file of another user's can be planted by root alone";
      harness::write_file (path, "root's own");
      fs::permissions (dir.path (), fs::perms (01777));
      argv = harness::as_unprivileged ({ harness::program_in (bin) });
      if (argv.empty ())
        GTEST_SKIP () << "running as root without setpriv: cannot become an unprivileged user";
    }

  const harness::Outcome outcome = harness::run (argv, dir.path ());

  EXPECT_EQ (harness::normalize_listings (outcome.out), planted.report);
  EXPECT_EQ (outcome.err, "");
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_EQ (dir.entries (), Strings{ planted.scratch });
  if (!planted.directory)
    {
      EXPECT_EQ (harness::read_file (path), "root's own");
    }
}

std::string
append_checks_refused (const std::string &reason)
{
  return report::whole (report::fstat_heading + report::append_step_0
                            + report::error_line (error_lines::fstat_create, "open()", reason),
                        report::lseek_heading + report::append_step_0
                            + report::error_line (error_lines::lseek_create, "open()", reason),
                        report::stat_good, report::closed_good_run);
}

const std::string is_directory = std::strerror (EISDIR);

INSTANTIATE_TEST_SUITE_P (
    Names, UnremovableNames,
    testing::Values (Unremovable{ "directory_as_append_file", "fstat.dat", true,
                                  append_checks_refused (is_directory) },
                     Unremovable{ "directory_as_stat_file", "stat_fstat.dat", true,
                                  report::whole (report::fstat_good, report::lseek_good,
                                                 report::stat_heading + report::stat_step_0
                                                     + report::error_line (error_lines::stat_create,
                                                                           "open()", is_directory),
                                                 report::closed_good_run) },
                     Unremovable{
                         "directory_as_stream_file", "closed_write_test.txt", true,
                         report::whole (report::fstat_good, report::lseek_good, report::stat_good,
                                        report::closed_heading + report::closed_step_0
                                            + report::error_line (error_lines::closed_open,
                                                                  "fopen()", is_directory)) },
                     Unremovable{ "others_file_in_sticky_folder", "fstat.dat", false,
                                  append_checks_refused (std::strerror (EPERM)) }),
    harness::CaseName ());

// The standard descriptors as a user may hand them over: closed, open on something that takes
// no writes, or sent into a scratch file; and the child signal ignored, as some supervisors
// leave it.  Scratch files left from an earlier run show that every check still ran and tidied
// up; a report that could not be written is said so, with the reason and status 1.  Output sent
// into a scratch file stops the run before anything is touched.
const std::string &earlier = report::left_by_earlier_run;

struct Handed
{
  const char *name;
  harness::Descriptors descriptors;
  std::string out;
  std::string err; // a pattern
  int exit_code;
  bool without_ls = false;
  std::map<std::string, std::string> left = {}; // the files left, with what they hold
  bool child_signal_ignored = false;
};

class HandedDescriptors : public testing::TestWithParam<Handed>
{
};

TEST_P (HandedDescriptors, NeverHoldAScratchFile)
{
  const Handed &handed = GetParam ();
  ScratchDir dir;
  ScratchDir empty;
  plant_earlier_run (dir);
  Strings argv = { harness::program () };
  if (handed.without_ls)
    argv = { "env", "PATH=" + empty.path (), harness::program () };
  if (handed.child_signal_ignored)
    {
      if (harness::run ({ "env", "--ignore-signal=CHLD", "true" }, dir.path ()).exit_code != 0)
        GTEST_SKIP () << "this env(1) cannot start a program with a signal ignored";
      argv = { "env", "--ignore-signal=CHLD", harness::program () };
    }

  const harness::Outcome outcome
      = harness::run (argv, dir.path (), Channel::pipes, handed.descriptors);

  EXPECT_EQ (harness::normalize_listings (outcome.out), handed.out);
  EXPECT_TRUE (std::regex_match (outcome.err, std::regex (handed.err)))
      << "standard error:\n" + outcome.err + "does not match:\n" + handed.err;
  EXPECT_EQ (outcome.exit_code, handed.exit_code);
  EXPECT_EQ (contents_of (dir), handed.left);
}

using harness::after_listings;
using harness::Descriptor;

// The scratch files as an earlier run left them, but for the one a redirection named, which
// holds `content`.
std::map<std::string, std::string>
left_untouched (const std::string &redirected, const std::string &content)
{
  std::map<std::string, std::string> left = left_by_earlier_run ();
  left[redirected] = content;
  return left;
}

INSTANTIATE_TEST_SUITE_P (
    Descriptors, HandedDescriptors,
    testing::Values (
        Handed{ "input_closed", { Descriptor::closed }, report::good_run, "", 0 },
        Handed{ "errors_closed",
                { Descriptor::usual, Descriptor::usual, Descriptor::closed },
                report::good_run,
                "",
                0 },
        Handed{ "errors_closed_and_no_ls",
                { Descriptor::usual, Descriptor::usual, Descriptor::closed },
                report::good_run_without_listings,
                "",
                0,
                true },
        Handed{ "output_closed",
                { Descriptor::usual, Descriptor::closed },
                "",
                harness::exactly (report::write_error (std::strerror (EBADF))),
                1 },
        Handed{ "output_full",
                { Descriptor::usual, Descriptor::full },
                "",
                after_listings (report::write_error (std::strerror (ENOSPC))),
                1 },
        Handed{ "output_read_only",
                { Descriptor::usual, Descriptor::read_only },
                "",
                after_listings (report::write_error (std::strerror (EBADF))),
                1 },
        Handed{ "child_signal_ignored", {}, report::good_run, "", 0, false, {}, true },
        Handed{ "output_into_append_file",
                { Descriptor::usual, Descriptor::file, Descriptor::usual, "fstat.dat" },
                "",
                harness::exactly (report::into_scratch ("standard output", "fstat.dat")),
                1,
                false,
                left_untouched ("fstat.dat", "") },
        Handed{ "output_appended_to_stat_file",
                { Descriptor::usual, Descriptor::appended, Descriptor::usual, "stat_fstat.dat" },
                "",
                harness::exactly (report::into_scratch ("standard output", "stat_fstat.dat")),
                1,
                false,
                left_untouched ("stat_fstat.dat", earlier) },
        Handed{
            "output_into_stream_file",
            { Descriptor::usual, Descriptor::file, Descriptor::usual, "closed_write_test.txt" },
            "",
            harness::exactly (report::into_scratch ("standard output", "closed_write_test.txt")),
            1,
            false,
            left_untouched ("closed_write_test.txt", "") },
        Handed{
            "errors_into_append_file",
            { Descriptor::usual, Descriptor::usual, Descriptor::file, "fstat.dat" },
            "",
            "",
            1,
            false,
            left_untouched ("fstat.dat", report::into_scratch ("standard error", "fstat.dat")) }),
    harness::CaseName ());

// A stand-in ls, first on the search path of the argv it gives: a shell script that runs
// `first` and then lists as the real ls does.
Strings
with_stand_in_ls (const ScratchDir &bin, const std::string &first)
{
  const std::string ls = harness::find_on_path ("ls");
  if (ls.empty ())
    throw std::runtime_error ("no ls on the search path");
  harness::write_file (bin / "ls", "#!/bin/sh\n" + first + "\nexec " + ls + " \"$@\"\n");
  fs::permissions (bin / "ls", fs::perms (0755));
  const char *path = std::getenv ("PATH");
  return { "env", "PATH=" + bin.path () + ":" + (path != nullptr ? path : ""),
           harness::program () };
}

// Ctrl-C or Ctrl-\ while a listing runs: the terminal signals the whole foreground group (each
// run is a group of its own, which the stand-in signals as the terminal would), the listing's
// shell dies of it, and the run ends by the same signal at once, after the report so far, with
// the file of its check left.  A listing ended by any other signal ends the listing alone.
struct Interrupt
{
  const char *name;
  std::string stand_in_first;
  int signal; // that ends the run, or 0
};

class InterruptedListing : public testing::TestWithParam<Interrupt>
{
};

TEST_P (InterruptedListing, EndsTheRunAsItEndedTheListing)
{
  const Interrupt &interrupt = GetParam ();
  ScratchDir bin;
  ScratchDir dir;

  const harness::Outcome outcome
      = harness::run (with_stand_in_ls (bin, interrupt.stand_in_first), dir.path ());

  EXPECT_EQ (outcome.err, "");
  EXPECT_EQ (outcome.signal, interrupt.signal);
  using namespace report;
  if (interrupt.signal != 0)
    {
      EXPECT_EQ (outcome.out,
                 banner + fstat_heading + append_step_0 + append_step_1 + append_step_2);
      EXPECT_EQ (harness::file_sizes (dir.path ()),
                 (std::map<std::string, long long>{ { "fstat.dat", 512 } }));
    }
  else
    {
      EXPECT_EQ (outcome.out, good_run_without_listings);
      EXPECT_EQ (outcome.exit_code, 0);
      EXPECT_EQ (dir.entries (), Strings{});
    }
}

INSTANTIATE_TEST_SUITE_P (
    Signals, InterruptedListing,
    testing::Values (Interrupt{ "ctrl_c", "kill -INT 0", SIGINT },
                     Interrupt{ "ctrl_backslash", "kill -QUIT 0", SIGQUIT },
                     // The shell that system() waits for: the stand-in's parent (with the
                     // stand-in) where the shell started it as a child, as dash does, or the
                     // stand-in itself where the shell became it.
                     Interrupt{ "listing_terminated",
                                "if [ \"$(cat /proc/$PPID/comm)\" = win32_test ]; then\n"
                                "  kill -TERM $$\n"
                                "else\n"
                                "  kill -TERM $PPID $$\n"
                                "fi",
                                0 }),
    harness::CaseName ());

// A run started by this test in a process group of its own, with standard output to `output`
// (a name, or /dev/null) and standard error to a pipe that the test reads as it comes; with
// `first_process`, as the first process of a PID namespace of its own, as a container started
// without an init runs it (`docker run IMAGE win32_test`): a child of this test makes the
// namespace and starts the run in it, and tells its status (200 + the signal where a signal
// ended it).  A run still going when the case ends is killed, with its namespace.
class StartedRun
{
public:
  StartedRun (const Strings &argv, const std::string &folder, const std::string &output,
              bool first_process)
  {
    int error_pipe[2];
    int told[2];
    if (pipe2 (error_pipe, O_CLOEXEC) != 0 || pipe2 (told, O_CLOEXEC) != 0)
      throw std::runtime_error ("pipe2");
    std::vector<char *> args (argv.size () + 1, nullptr);
    std::transform (argv.begin (), argv.end (), args.begin (),
                    [] (const std::string &arg) { return const_cast<char *> (arg.c_str ()); });
    launcher_ = fork ();
    if (launcher_ == 0)
      {
        // Of this test's descriptors it keeps its pipes alone: not a lock the test holds.
        for (int fd = 3; fd < 1024; ++fd)
          if (fd != error_pipe[1] && fd != told[1])
            close (fd);
        const int out = open (output.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int reason = 0;
        if (out < 0 || (first_process && unshare (CLONE_NEWPID) != 0))
          reason = errno;
        const pid_t run = reason != 0 ? -1 : fork ();
        if (run == 0)
          {
            if (setpgid (0, 0) != 0 || chdir (folder.c_str ()) != 0 || dup2 (out, 1) != 1
                || dup2 (error_pipe[1], 2) != 2)
              _exit (125);
            execvp (args[0], args.data ());
            _exit (127);
          }
        const long word = run > 0 ? run : -(reason != 0 ? reason : errno);
        if (write (told[1], &word, sizeof word) != sizeof word || run < 0)
          _exit (125);
        int ended = 0;
        if (waitpid (run, &ended, 0) != run)
          _exit (125);
        _exit (WIFSIGNALED (ended) ? 200 + WTERMSIG (ended) : WEXITSTATUS (ended));
      }
    close (error_pipe[1]);
    close (told[1]);
    errors_ = error_pipe[0];
    long word = 0;
    const bool heard = read (told[0], &word, sizeof word) == sizeof word;
    close (told[0]);
    if (!heard)
      throw std::runtime_error ("the run's starter said nothing");
    if (word < 0)
      unusable_ = std::strerror (static_cast<int> (-word));
    else
      run_ = static_cast<pid_t> (word);
  }
  ~StartedRun ()
  {
    if (launcher_ > 0)
      {
        if (run_ > 0)
          kill (run_, SIGKILL);
        waitpid (launcher_, nullptr, 0);
      }
    close (errors_);
  }
  StartedRun (const StartedRun &) = delete;
  StartedRun &operator= (const StartedRun &) = delete;

  // Why the run could not be started ("" where it was): the system's reason.
  const std::string &
  unusable () const
  {
    return unusable_;
  }
  // Standard error so far, read until it holds `text` or ends.
  const std::string &
  errors_until (const std::string &text)
  {
    char piece[4096];
    ssize_t got = 1;
    while (errors_text_.find (text) == std::string::npos
           && (got = read (errors_, piece, sizeof piece)) > 0)
      errors_text_.append (piece, static_cast<size_t> (got));
    return errors_text_;
  }
  void
  signal (int number) const
  {
    kill (run_, number);
  }
  // The run's status, once it has ended, and all of its standard error.
  int
  status ()
  {
    errors_until (std::string (1, '\0'));
    int ended = 0;
    waitpid (launcher_, &ended, 0);
    launcher_ = -1;
    return WIFEXITED (ended) ? WEXITSTATUS (ended) : -1;
  }
  const std::string &
  errors () const
  {
    return errors_text_;
  }

private:
  pid_t launcher_ = -1;
  pid_t run_ = -1;
  int errors_ = -1;
  std::string errors_text_;
  std::string unusable_;
};

// The lock on a folder, taken by this test, until it lets go or the case ends.
class FolderHeld
{
public:
  explicit FolderHeld (const std::string &folder)
      : fd_ (open (folder.c_str (), O_RDONLY | O_CLOEXEC))
  {
    if (fd_ < 0 || flock (fd_, LOCK_EX) != 0)
      throw std::runtime_error ("the lock on " + folder + " was not taken");
  }
  ~FolderHeld () { let_go (); }
  FolderHeld (const FolderHeld &) = delete;
  FolderHeld &operator= (const FolderHeld &) = delete;
  void
  let_go ()
  {
    if (fd_ >= 0)
      close (fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

// As the first process of a PID namespace, which ignores every signal it has no handler for
// (its own raise() included), Ctrl-C, Ctrl-\ and SIGTERM end the run all the same, with 128 +
// the signal: during a listing, whose shell the interrupt ends, and during the wait for a folder
// that another process holds (this test), where the run has run no check.
struct FirstProcessCase
{
  const char *name;
  std::string stand_in_first; // what the stand-in ls does first; "" for a case in the wait
  int signal;
};

class FirstProcess : public testing::TestWithParam<FirstProcessCase>
{
};

TEST_P (FirstProcess, EndsOnAnInterrupt)
{
  const FirstProcessCase &row = GetParam ();
  ScratchDir bin;
  ScratchDir dir;
  const bool in_the_wait = row.stand_in_first.empty ();
  std::unique_ptr<FolderHeld> held;
  if (in_the_wait)
    held = std::make_unique<FolderHeld> (dir.path ());
  const Strings argv
      = in_the_wait ? Strings{ harness::program () } : with_stand_in_ls (bin, row.stand_in_first);
  StartedRun run (argv, dir.path (), "/dev/null", true);
  if (!run.unusable ().empty ())
    GTEST_SKIP () << "no PID namespace can be made here: " << run.unusable ();
  const std::string said = report::lock_held_by (getpid (), harness::own_process_name ());
  if (in_the_wait)
    {
      run.errors_until (said);
      run.signal (row.signal);
    }
  const int status = run.status ();

  EXPECT_EQ (status, 128 + row.signal) << run.errors ();
  if (in_the_wait)
    {
      EXPECT_EQ (run.errors (), said);
      EXPECT_EQ (dir.entries (), Strings{});
    }
  else
    {
      EXPECT_EQ (run.errors (), "");
      EXPECT_EQ (harness::file_sizes (dir.path ()),
                 (std::map<std::string, long long>{ { "fstat.dat", 512 } }));
    }
}

INSTANTIATE_TEST_SUITE_P (
    Signals, FirstProcess,
    testing::Values (FirstProcessCase{ "ctrl_c_during_a_listing", "kill -INT 0", SIGINT },
                     FirstProcessCase{ "ctrl_backslash_during_a_listing", "kill -QUIT 0", SIGQUIT },
                     FirstProcessCase{ "ctrl_c_during_the_wait", "", SIGINT },
                     FirstProcessCase{ "terminated_during_the_wait", "", SIGTERM }),
    harness::CaseName ());

// Standard output is looked at before the wait for a folder that another process holds (this
// test) and again after it: sent into a scratch file, the run is refused at once, before it
// waits, whatever another run would do with that file meanwhile; sent into a file that loses
// its name while the run waits (another run removed it under a scratch name), the run is refused
// after the wait, with no check run.
struct AroundTheWait
{
  const char *name;
  bool into_scratch_name; // `>fstat.dat` in the folder; else a file elsewhere, removed meanwhile
};

class OutputAroundTheWait : public testing::TestWithParam<AroundTheWait>
{
};

TEST_P (OutputAroundTheWait, IsLookedAtBeforeAndAfter)
{
  ScratchDir dir;
  ScratchDir elsewhere;
  const bool into_scratch_name = GetParam ().into_scratch_name;
  const std::string output = into_scratch_name ? dir / "fstat.dat" : elsewhere / "report.txt";
  FolderHeld held (dir.path ());
  StartedRun run ({ harness::program () }, dir.path (), output, false);
  ASSERT_EQ (run.unusable (), "");
  const std::string said = report::lock_held_by (getpid (), harness::own_process_name ());
  if (!into_scratch_name)
    {
      run.errors_until (said);
      ASSERT_EQ (unlink (output.c_str ()), 0);
      held.let_go ();
    }
  const int status = run.status ();

  EXPECT_EQ (run.errors (), into_scratch_name
                                ? report::into_scratch ("standard output", "fstat.dat")
                                : said + report::lost_while_waiting ("standard output"));
  EXPECT_EQ (status, 1);
  EXPECT_EQ (dir.entries (), into_scratch_name ? Strings{ "fstat.dat" } : Strings{});
}

INSTANTIATE_TEST_SUITE_P (Outputs, OutputAroundTheWait,
                          testing::Values (AroundTheWait{ "into_a_scratch_name", true },
                                           AroundTheWait{ "removed_during_the_wait", false }),
                          harness::CaseName ());

// The listing shell is handed the standard descriptors alone, all three even where the program
// was handed one closed: the stand-in writes down what its shell holds open, which is also the
// script itself, on a descriptor of 10 or more.
struct HandedToListing
{
  const char *name;
  harness::Descriptors descriptors;
};

class Listing : public testing::TestWithParam<HandedToListing>
{
};

TEST_P (Listing, InheritsTheStandardDescriptorsAlone)
{
  ScratchDir bin;
  ScratchDir dir;
  const std::string record = bin / "descriptors";

  const harness::Outcome outcome = harness::run (
      with_stand_in_ls (bin, harness::find_on_path ("ls") + " /proc/$$/fd >>" + record),
      dir.path (), Channel::pipes, GetParam ().descriptors);

  EXPECT_EQ (harness::normalize_listings (outcome.out), report::good_run);
  std::istringstream listed (harness::read_file (record));
  Strings below_10;
  std::string fd;
  while (listed >> fd)
    if (fd.size () == 1)
      below_10.push_back (fd);
  EXPECT_EQ (below_10, (Strings{ "0", "1", "2", "0", "1", "2" }));
}

INSTANTIATE_TEST_SUITE_P (
    Descriptors, Listing,
    testing::Values (HandedToListing{ "usual", {} },
                     HandedToListing{ "input_closed", { harness::Descriptor::closed } },
                     HandedToListing{ "errors_closed",
                                      { harness::Descriptor::usual, harness::Descriptor::usual,
                                        harness::Descriptor::closed } }),
    harness::CaseName ());

// The length is measured after the listing: a listing that adds a byte to the file shows in
// both measures, by fstat() and by the seek to the end.
TEST (ListingThatAppends, IsFollowedByTheMeasure)
{
  ScratchDir bin;
  ScratchDir dir;

  const harness::Outcome outcome
      = harness::run (with_stand_in_ls (bin, "printf x >>fstat.dat"), dir.path ());

  using namespace report;
  const std::string appended = append_step_0 + append_step_1 + append_step_2 + listing (513) + "\n";
  EXPECT_EQ (harness::normalize_listings (outcome.out),
             whole (fstat_heading + appended + fstat_result (513, wrong),
                    lseek_heading + appended + lseek_result (513, wrong), stat_good,
                    closed_good_run));
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_EQ (dir.entries (), Strings{ "fstat.dat" });
}

// The file an output goes to, renamed onto a scratch name while the run goes on (here by the
// first listing), goes with that scratch file: the run cannot have seen it at its start.  Where
// it is standard output's, the end says that the report is lost, with status 1; standard
// error's loss is not the report's, which is whole, and its line goes with the file.
struct RenamedOutput
{
  const char *name;
  harness::Descriptors descriptors;
  std::string out;
  std::string err;
  int exit_code;
};

class OutputRenamedOntoScratchName : public testing::TestWithParam<RenamedOutput>
{
};

TEST_P (OutputRenamedOntoScratchName, IsALostReport)
{
  ScratchDir bin;
  ScratchDir dir;

  const harness::Outcome outcome
      = harness::run (with_stand_in_ls (bin, "[ ! -e output ] || mv output stat_fstat.dat"),
                      dir.path (), Channel::pipes, GetParam ().descriptors);

  EXPECT_EQ (harness::normalize_listings (outcome.out), GetParam ().out);
  EXPECT_EQ (outcome.err, GetParam ().err);
  EXPECT_EQ (outcome.exit_code, GetParam ().exit_code);
  EXPECT_EQ (dir.entries (), Strings{});
}

INSTANTIATE_TEST_SUITE_P (
    Outputs, OutputRenamedOntoScratchName,
    testing::Values (RenamedOutput{ "standard_output",
                                    { harness::Descriptor::usual, harness::Descriptor::file,
                                      harness::Descriptor::usual, "output" },
                                    "",
                                    report::report_removed ("standard output"),
                                    1 },
                     RenamedOutput{ "standard_error",
                                    { harness::Descriptor::usual, harness::Descriptor::usual,
                                      harness::Descriptor::file, "output" },
                                    report::good_run,
                                    "",
                                    0 }),
    harness::CaseName ());

// The standard three, the folder's lock and one scratch file at a time: a check that left a
// descriptor open would leave the next one none.
TEST (DescriptorLimit, OfFiveIsEnough)
{
  ScratchDir dir;
  const std::string prlimit = harness::find_on_path ("prlimit");
  if (prlimit.empty ())
    GTEST_SKIP () << "prlimit (util-linux) is not installed";

  const harness::Outcome outcome
      = harness::run ({ prlimit, "--nofile=5", "--", harness::program () }, dir.path ());

  EXPECT_EQ (harness::normalize_listings (outcome.out), report::good_run);
  EXPECT_EQ (outcome.err, "");
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_EQ (dir.entries (), Strings{});
}

// Each line the program writes of its own, on standard output or standard error, fits a
// terminal of 80 columns: the answers to --help and --version, and every message with the
// longest value it can hold (a process number of 7 digits, a process name of 15 bytes, each of
// them escaped, the longest stream and scratch names, a long reason of the system's).
TEST (OwnLines, FitIn80Columns)
{
  const std::string reason = std::strerror (ENOTCONN);
  const std::string longest_name = "closed_write_test.txt";
  std::string escaped_name;
  for (int byte = 0; byte < 15; ++byte)
    escaped_name += "\\033";
  for (const std::string &text :
       { report::usage, version_text, report::write_error (reason),
         report::into_scratch ("standard output", longest_name),
         report::lock_held_by (4194304, escaped_name), report::lock_taken_by_ended (4194304),
         report::lock_held_untold, report::lock_given_up,
         report::lock_cannot_wait (std::strerror (ENOSYS)),
         report::unlocked (std::strerror (ENFILE)), report::report_removed ("standard output"),
         report::report_unseen, report::lost_while_waiting ("standard output") })
    {
      std::istringstream lines (text);
      for (std::string line; std::getline (lines, line);)
        EXPECT_LE (line.size (), 80U) << line;
    }
}

// Every run the judge (judge/judge) judges, the platform rows' among them, is held to its report,
// which must be the report here (the cases above hold the program to it), listings as the
// harness puts them; the cross-built programs are checked too against the list of the lines of a
// run in an unwritable folder, and the Windows builds against the whole of a run under Wine with
// both streams in one pipe.
std::string
lines_every_platform_shares (const std::string &report)
{
  std::istringstream lines (report);
  std::string kept;
  std::string line;
  while (std::getline (lines, line))
    if (!line.empty () && line.rfind ("[ls -l: ", 0) != 0
        && line.rfind ("   File size is ", 0) != 0)
      kept += line + "\n";
  return kept;
}

// A list of lines with each @NAME@ made the source line of the error line NAME.
std::string
with_error_lines (std::string lines)
{
  for (const auto &[name, line] : error_lines::all)
    for (size_t at; (at = lines.find ("@" + std::string (name) + "@")) != std::string::npos;)
      lines.replace (at, std::strlen (name) + 2, std::to_string (line));
  return lines;
}

TEST (CrossLineLists, HoldEveryLineTheReportHereShares)
{
  EXPECT_EQ (harness::read_file (SOURCE_DIR "/judge/report.out"), report::good_run);
  const std::string refused = std::strerror (EACCES);
  EXPECT_EQ (with_error_lines (harness::read_file (CROSS_LINES_DIR "/unwritable_lines.txt")),
             lines_every_platform_shares (report::every_open_refused (refused)));
  // With standard error in the same pipe: Wine's command processor's word where the listing would
  // be, and text mode's size of 3.
  using namespace report;
  const std::string no_ls = "Can't recognize 'ls -l fstat.dat' as an internal or external "
                            "command, or batch script.\n";
  const std::string appended = append_step_0 + append_step_1 + append_step_2 + no_ls + "\n";
  EXPECT_EQ (harness::read_file (CROSS_LINES_DIR "/merged_report.txt"),
             unlocked ("no flock on Windows")
                 + whole (fstat_heading + appended + fstat_result (512, correct),
                          lseek_heading + appended + lseek_result (512, correct), stat_good,
                          closed_heading + closed_step_0 + closed_steps_1_to_3 + file_size (3)
                              + closed_step_4 + closed_good));
}

// The sample reports of the README and of the manual page are the report here, listings as the
// harness puts them: a change of wording that the pages did not follow is named by the page.
TEST (ReportSamples, AreTheReportHere)
{
  const std::string readme = harness::read_file (SOURCE_DIR "/README.md");
  const std::string opening = "A run on a system whose file functions work:\n\n```\n";
  const size_t from = readme.find (opening);
  ASSERT_NE (from, std::string::npos) << "README.md: no sample report after: " << opening;
  const size_t to = readme.find ("```", from + opening.size ());
  ASSERT_NE (to, std::string::npos);
  EXPECT_EQ (harness::normalize_listings (
                 readme.substr (from + opening.size (), to - from - opening.size ())),
             report::good_run)
      << "README.md's sample report";
  // The manual page's is the report after its banner, each line that would start a request
  // escaped with \&.
  const std::string page = harness::read_file (SOURCE_DIR "/win32_test.1");
  const size_t example = page.find (".EX\n", page.find ("\n.SH EXAMPLES\n"));
  ASSERT_NE (example, std::string::npos) << "win32_test.1: no sample report (.EX) in EXAMPLES";
  const size_t end = page.find (".EE\n", example);
  ASSERT_NE (end, std::string::npos);
  std::string sample = page.substr (example + 4, end - example - 4);
  for (size_t at; (at = sample.find ("\\&")) != std::string::npos;)
    sample.erase (at, 2);
  const std::string after_banner = report::good_run.substr (report::banner.size ());
  EXPECT_EQ (harness::normalize_listings (sample) + report::closing, after_banner.substr (1))
      << "win32_test.1's sample report";
}

// The table of the source lines that error lines and assertion stops name (tests/error_lines.txt)
// must say where each stands: each row's TEXT is looked for in its ROUTINE, from the line of the
// row above on, so that a line added or removed above one is named with where it went.
TEST (ErrorLines, StandWhereTheirTableSays)
{
  std::istringstream source (harness::read_file (SOURCE_DIR "/tests/win32_test.cpp"));
  std::vector<std::string> lines;
  for (std::string line; std::getline (source, line);)
    lines.push_back (line);
  std::istringstream table (harness::read_file (SOURCE_DIR "/tests/error_lines.txt"));
  static const std::regex row (R"(^([a-z_]+) \| ([0-9]+) \| ([a-z_]+) \| (.+)$)");
  size_t from = 0;
  std::string routine;
  for (std::string line; std::getline (table, line);)
    {
      std::smatch match;
      if (line.empty () || line[0] == '#')
        continue;
      ASSERT_TRUE (std::regex_match (line, match, row))
          << "not NAME | LINE | ROUTINE | TEXT: " << line;
      const std::string name = match[1];
      const int listed = std::stoi (match[2]);
      if (match[3] != routine)
        {
          routine = match[3];
          while (from < lines.size () && lines[from] != routine + " ()")
            ++from;
          ASSERT_LT (from, lines.size ())
              << name << ": no routine " << routine << " () from the row above on";
        }
      while (from < lines.size () && lines[from].find (match[4].str ()) == std::string::npos)
        ++from;
      ASSERT_LT (from, lines.size ())
          << name << ": " << match[4] << " stands nowhere in " << routine;
      const int found = static_cast<int> (from) + 1;
      EXPECT_EQ (found, listed) << name << " is at line " << found
                                << " of tests/win32_test.cpp, not " << listed
                                << ": a line above it moved; tests/error_lines.txt says "
                                   "where each stands, and every number is made from it";
      ++from;
    }
}

// Every source line the README, the manual page and docs/ name as an error line's or an
// assertion stop's is one of the table's: a line that moved is named where a page still says
// the old number.
TEST (ErrorLines, AreTheOnesThePagesName)
{
  std::set<int> known;
  for (const auto &[name, line] : error_lines::all)
    known.insert (line);
  // "Line 120:", "at line 134", "lines 130 and 190", "win32_test.cpp:123:", musl's
  // "show_fstat_error: 123)", and the tables of error lines of the README ("| 120, 130 |") and
  // of the manual page (".B 120, 130").
  static const std::regex named (
      R"((?:[Ll]ines? |win32_test\.cpp:|win32_test\.cpp: [a-z_]+: |^\| |^\.B )([0-9]{3}(?:(?:, | and )[0-9]{3})*))");
  static const std::regex number ("[0-9]{3}");
  std::vector<std::string> pages = { "README.md", "win32_test.1" };
  for (const auto &entry : std::filesystem::directory_iterator (SOURCE_DIR "/docs"))
    if (entry.path ().extension () == ".md")
      pages.push_back ("docs/" + entry.path ().filename ().string ());
  int named_lines = 0;
  for (const std::string &page : pages)
    {
      std::istringstream text (harness::read_file (SOURCE_DIR "/" + page));
      int at = 0;
      for (std::string line; std::getline (text, line);)
        {
          ++at;
          for (std::sregex_iterator match (line.begin (), line.end (), named), end; match != end;
               ++match)
            {
              const std::string numbers = (*match)[1];
              for (std::sregex_iterator each (numbers.begin (), numbers.end (), number);
                   each != std::sregex_iterator (); ++each)
                {
                  ++named_lines;
                  EXPECT_TRUE (known.count (std::stoi (each->str ())) == 1)
                      << page << ":" << at << " names line " << each->str ()
                      << ", which is no error line or assertion stop of tests/error_lines.txt";
                }
            }
        }
    }
  // The pages do name them: a pattern that matched nothing would hold nothing.
  EXPECT_GT (named_lines, 0);
}

} // namespace
