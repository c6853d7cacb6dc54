// The program on real filesystems, as root makes and mounts them: the same exact report on each,
// and the expected failures on a read-only and on a full one.
#include "harness.h"
#include "mounts.h"
#include "report.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Many runs at once, each in a folder of its own: no run disturbs another's files or report.
TEST (UnderLoad, SixtyFourRunsAtOnceEachExact)
{
  const int runs = 64;
  std::vector<std::unique_ptr<harness::ScratchDir>> folders;
  std::vector<std::future<harness::Outcome>> outcomes;
  for (int i = 0; i < runs; ++i)
    {
      folders.push_back (std::make_unique<harness::ScratchDir> ());
      outcomes.push_back (std::async (std::launch::async, harness::run,
                                      Strings{ harness::program () }, folders.back ()->path (),
                                      harness::Channel::pipes));
    }
  for (int i = 0; i < runs; ++i)
    {
      const harness::Outcome outcome = outcomes[static_cast<size_t> (i)].get ();
      EXPECT_EQ (harness::normalize_listings (outcome.out), report::good_run) << "run " << i;
      EXPECT_EQ (outcome.err, "") << "run " << i;
      EXPECT_EQ (outcome.exit_code, 0) << "run " << i;
      EXPECT_EQ (folders[static_cast<size_t> (i)]->entries (), Strings{}) << "run " << i;
    }
}

} // namespace
