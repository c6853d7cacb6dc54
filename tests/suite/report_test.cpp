// The whole report of runs on this machine, whose file functions work, and of runs in folders
// that stand in the program's way.
#include "harness.h"
#include "report.h"

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using harness::Channel;
using harness::ScratchDir;
using Strings = std::vector<std::string>;

namespace
{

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
                     ReadingCase{
                         "arguments", { "--help", "-v", "fstat.dat", "" }, Channel::pipes },
                     ReadingCase{ "arguments_on_terminal", { "--version" }, Channel::terminal },
                     ReadingCase{ "valgrind", {}, Channel::pipes, true }),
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

// A folder the user may enter and read but not write: every check stops at its first open.
TEST (UnwritableDirectory, GivesEachCheckItsErrorLine)
{
  ScratchDir bin;
  ScratchDir dir;
  const std::string program = bin / "win32_test";
  fs::copy_file (harness::program (), program);
  fs::permissions (bin.path (), fs::perms (0755));
  fs::permissions (dir.path (), fs::perms (0555));
  const Strings argv = harness::as_unprivileged ({ program });
  if (argv.empty ())
    GTEST_SKIP () << "running as root without setpriv: cannot become an unprivileged user";

  const harness::Outcome outcome = harness::run (argv, dir.path ());

  const std::string refused = std::strerror (EACCES);
  EXPECT_EQ (outcome.out, report::every_open_refused (refused));
  EXPECT_EQ (outcome.err, "");
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_EQ (dir.entries (), Strings{});
}

// A symbolic link planted under a scratch file's name is refused, not followed: what it points
// at keeps its bytes, or is not created.
struct PlantedLink
{
  const char *name;
  const char *link;
  bool target_exists;
  std::string report;
};

class PlantedLinks : public testing::TestWithParam<PlantedLink>
{
};

TEST_P (PlantedLinks, AreNotFollowed)
{
  const PlantedLink &planted = GetParam ();
  ScratchDir dir;
  ScratchDir elsewhere;
  const std::string target = elsewhere / "precious";
  const std::string precious (1000, 'p');
  if (planted.target_exists)
    harness::write_file (target, precious);
  fs::create_symlink (target, dir / planted.link);

  const harness::Outcome outcome = harness::run ({ harness::program () }, dir.path ());

  EXPECT_EQ (harness::normalize_listings (outcome.out), planted.report);
  EXPECT_EQ (outcome.err, "");
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_EQ (dir.entries (), Strings{ planted.link });
  if (planted.target_exists)
    EXPECT_EQ (harness::read_file (target), precious);
  else
    EXPECT_FALSE (fs::exists (target));
}

const std::string loop = std::strerror (ELOOP);
const std::string append_checks_refused = report::whole (
    report::fstat_heading + report::append_step_0 + report::error_line (120, "open()", loop),
    report::lseek_heading + report::append_step_0 + report::error_line (180, "open()", loop),
    report::stat_good, report::closed_good_run);

INSTANTIATE_TEST_SUITE_P (
    Links, PlantedLinks,
    testing::Values (PlantedLink{ "append_file", "fstat.dat", true, append_checks_refused },
                     PlantedLink{ "dangling_append_file", "fstat.dat", false,
                                  append_checks_refused },
                     PlantedLink{ "stat_file", "stat_fstat.dat", true,
                                  report::whole (report::fstat_good, report::lseek_good,
                                                 report::stat_heading + report::stat_step_0
                                                     + report::error_line (241, "open()", loop),
                                                 report::closed_good_run) }),
    harness::CaseName ());

// The Windows build is checked against lists of the lines its report must hold in order: every
// heading, step line and verdict of the report here (which the cases above hold the program to),
// and of a run in an unwritable folder.
std::string
lines_that_windows_shares (const std::string &report)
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

TEST (WindowsLineLists, HoldEveryLineTheReportHereShares)
{
  EXPECT_EQ (harness::read_file (WINDOWS_LINES_DIR "/report_lines.txt"),
             lines_that_windows_shares (report::good_run));
  const std::string refused = std::strerror (EACCES);
  EXPECT_EQ (harness::read_file (WINDOWS_LINES_DIR "/unwritable_lines.txt"),
             lines_that_windows_shares (report::every_open_refused (refused)));
}

} // namespace
