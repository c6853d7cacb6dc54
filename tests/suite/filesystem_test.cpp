// SPDX-License-Identifier: MIT
// The program on real filesystems, as root makes and mounts them: the same exact report on each,
// and the expected failures on a read-only and on a full one.
#include "harness.h"
#include "mounts.h"
#include "report.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace
{

// Mounts a filesystem for a test, or skips the test with the reason it cannot be had here.
#define MOUNT_OR_SKIP(variable, ...)                                                               \
  std::unique_ptr<mounts::Mount> variable;                                                         \
  try                                                                                              \
    {                                                                                              \
      variable = mounts::make (__VA_ARGS__);                                                       \
    }                                                                                              \
  catch (const mounts::Unavailable &why)                                                           \
    {                                                                                              \
      GTEST_SKIP () << why.what ();                                                                \
    }

struct Filesystem
{
  const char *name;
  const char *kind;
  const char *type; // as the mount table names it
};

class OnFilesystem : public testing::TestWithParam<Filesystem>
{
};

TEST_P (OnFilesystem, ReportIsExactAndFolderLeftEmpty)
{
  MOUNT_OR_SKIP (mounted, GetParam ().kind);
  ASSERT_EQ (mounted->type (), GetParam ().type);

  const harness::Outcome outcome = harness::run ({ harness::program () }, mounted->folder ());

  EXPECT_EQ (harness::normalize_listings (outcome.out), report::good_run);
  EXPECT_EQ (outcome.err, "");
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_TRUE (fs::is_empty (mounted->folder ()));
}

INSTANTIATE_TEST_SUITE_P (Kinds, OnFilesystem,
                          testing::Values (Filesystem{ "ext4", "ext4", "ext4" },
                                           Filesystem{ "xfs", "xfs", "xfs" },
                                           Filesystem{ "btrfs", "btrfs", "btrfs" },
                                           Filesystem{ "tmpfs", "tmpfs", "tmpfs" },
                                           Filesystem{ "overlay", "overlay", "overlay" },
                                           Filesystem{ "fuse_bindfs", "fuse", "fuse" }),
                          harness::CaseName ());

TEST (ReadOnlyFilesystem, GivesEachCheckItsErrorLine)
{
  MOUNT_OR_SKIP (mounted, "ext4");
  mounted->remount ("ro");

  const harness::Outcome outcome = harness::run ({ harness::program () }, mounted->folder ());

  const std::string read_only = std::strerror (EROFS);
  EXPECT_EQ (outcome.out, report::every_open_refused (read_only));
  EXPECT_EQ (outcome.err, "");
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_TRUE (fs::is_empty (mounted->folder ()));
}

TEST (FullFilesystem, StopsAtTheFirstWriteAndTouchesNothingElse)
{
  MOUNT_OR_SKIP (mounted, "tmpfs", "size=64k");
  const std::string filler = mounted->folder () + "/../filler";
  {
    // Filled up to the last block: tmpfs refuses the write that goes past it.
    std::FILE *file = std::fopen (filler.c_str (), "w");
    ASSERT_NE (file, nullptr);
    const std::string block (4096, 'f');
    while (std::fwrite (block.data (), 1, block.size (), file) == block.size ())
      ;
    ASSERT_EQ (std::fclose (file), 0);
  }
  const auto filled = fs::file_size (filler);
  ASSERT_GT (filled, 0U);

  const harness::Outcome outcome = harness::run ({ harness::program () }, mounted->folder ());

  EXPECT_EQ (outcome.out, report::banner + report::fstat_heading + report::append_step_0);
  EXPECT_EQ (outcome.err,
             report::assertion (123, "show_fstat_error", "write (fd, data, sizeof (data)) > 0"));
  EXPECT_EQ (outcome.signal, SIGABRT);
  EXPECT_EQ (fs::file_size (filler), filled);
  EXPECT_EQ (harness::entries (mounted->folder ()), Strings{ "fstat.dat" });
  EXPECT_EQ (fs::file_size (mounted->folder () + "/fstat.dat"), 0U);
  EXPECT_EQ (harness::entries (mounted->folder () + "/.."), (Strings{ "filler", "run" }));
}

// Many runs at once: each checks and reports as if it were alone.
std::vector<harness::Outcome>
run_at_once (const std::vector<std::string> &folders)
{
  std::vector<std::future<harness::Outcome>> started (folders.size ());
  std::transform (
      folders.begin (), folders.end (), started.begin (), [] (const std::string &folder) {
        return std::async (std::launch::async,
                           [folder] { return harness::run ({ harness::program () }, folder); });
      });
  std::vector<harness::Outcome> outcomes (started.size ());
  std::transform (started.begin (), started.end (), outcomes.begin (),
                  [] (std::future<harness::Outcome> &outcome) { return outcome.get (); });
  return outcomes;
}

// Each exact, and with nothing on standard error but, where runs queue for their folder, the
// line that says a run waits.
void
expect_each_exact (const std::vector<harness::Outcome> &outcomes, bool queued = false)
{
  for (size_t i = 0; i < outcomes.size (); ++i)
    {
      EXPECT_EQ (harness::normalize_listings (outcomes[i].out), report::good_run) << "run " << i;
      const bool waited = queued && outcomes[i].err == report::lock_waiting;
      EXPECT_EQ (waited ? "" : outcomes[i].err, "") << "run " << i;
      EXPECT_EQ (outcomes[i].exit_code, 0) << "run " << i;
    }
}

// Each in a folder of its own: no run disturbs another's files or report.
TEST (UnderLoad, SixtyFourRunsAtOnceEachExact)
{
  std::vector<std::unique_ptr<harness::ScratchDir>> dirs;
  std::vector<std::string> folders;
  for (int i = 0; i < 64; ++i)
    {
      dirs.push_back (std::make_unique<harness::ScratchDir> ());
      folders.push_back (dirs.back ()->path ());
    }

  expect_each_exact (run_at_once (folders));
  for (const auto &dir : dirs)
    EXPECT_EQ (dir->entries (), Strings{}) << dir->path ();
}

// All in one folder, where they share the scratch names: they take turns.
TEST (UnderLoad, TwentyRunsInOneFolderTakeTurns)
{
  harness::ScratchDir dir;

  expect_each_exact (run_at_once (std::vector<std::string> (20, dir.path ())), true);
  EXPECT_EQ (dir.entries (), Strings{});
}

// The folder's lock held by another process, as `flock . win32_test` or a run stopped with
// Ctrl-Z holds it: the run says that it waits, and waits a bounded time.  Given up, it has run
// no check and touched none of the files an earlier run left under the scratch names.
struct HeldLock
{
  const char *name;
  int held_seconds; // from the start of the run
  std::string out;
  std::string err;
  int exit_code;
  Strings left;
};

class FolderLock : public testing::TestWithParam<HeldLock>
{
};

TEST_P (FolderLock, IsWaitedForABoundedTime)
{
  const HeldLock &held = GetParam ();
  harness::ScratchDir dir;
  const char *const names[] = { "fstat.dat", "stat_fstat.dat", "closed_write_test.txt" };
  for (const char *name : names)
    harness::write_file (dir / name, "left from an earlier run\n");
  const int lock = open (dir.path ().c_str (), O_RDONLY | O_CLOEXEC);
  ASSERT_GE (lock, 0);
  ASSERT_EQ (flock (lock, LOCK_EX), 0);
  // Released when its time is up, or at once when the run has ended before.
  std::promise<void> run_ended;
  auto released = std::async (std::launch::async, [lock, &held, ended = run_ended.get_future ()] {
    ended.wait_for (std::chrono::seconds (held.held_seconds));
    close (lock);
  });

  const harness::Outcome outcome = harness::run ({ harness::program () }, dir.path ());
  run_ended.set_value ();
  released.get ();

  EXPECT_EQ (harness::normalize_listings (outcome.out), held.out);
  EXPECT_EQ (outcome.err, held.err);
  EXPECT_EQ (outcome.exit_code, held.exit_code);
  EXPECT_EQ (dir.entries (), held.left);
  for (const auto &name : held.left)
    EXPECT_EQ (harness::read_file (dir / name), "left from an earlier run\n") << name;
}

INSTANTIATE_TEST_SUITE_P (
    Holds, FolderLock,
    testing::Values (
        HeldLock{ "released_while_waiting", 2, report::good_run, report::lock_waiting, 0, {} },
        // Twice the bound: a run that waited without one would run after it.
        HeldLock{ "held_past_the_bound",
                  20,
                  "",
                  report::lock_waiting + report::lock_given_up,
                  1,
                  { "closed_write_test.txt", "fstat.dat", "stat_fstat.dat" } }),
    harness::CaseName ());

} // namespace
