// SPDX-License-Identifier: MIT
// The program on real filesystems, as root makes and mounts them: the same exact report on each,
// and the expected failures on a read-only and on a full one.
#include "harness.h"
#include "mounts.h"
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <system_error>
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

// What a run gives on a filesystem.
enum class Outcome
{
  exact,                // the report of a system whose file functions work
  stop_at_second_write, // the append after the reopen refused: the assertion at line 134
  reopens_refused,      // both reopens refused, "Permission denied": error lines 130 and 190
  read_only,            // every create refused, "Read-only file system"
  not_run,              // the filesystem lets this user in no folder to write
};

struct Filesystem
{
  const char *name;
  const char *kind;
  const char *type; // as the mount table names it
  Outcome as_root;
  Outcome as_nobody;
  const char *mode = "-rw-r--r--"; // of the files, as the listing shows it
  bool remounts = true;            // what it holds survives an unmount (not so a tmpfs)
  const char *errors = "";         // a pattern for what else is said on standard error
  const char *own_files = nullptr; // a pattern for names of files the filesystem leaves itself
};

using Sizes = std::map<std::string, long long>;

// The files in a folder with their sizes, less those the filesystem made of its own.
Sizes
sizes_in (const std::string &folder, const char *own_files = nullptr)
{
  Sizes sizes;
  for (const auto &file : harness::file_sizes (folder))
    if (own_files == nullptr || !std::regex_match (file.first, std::regex (own_files)))
      sizes.insert (file);
  return sizes;
}

// The report, standard error, status and files left that an outcome gives.
struct Expected
{
  std::string out;
  std::string err; // a pattern
  int exit_code;
  int signal;
  Sizes left;
};

Expected
expected (Outcome outcome, const Filesystem &row)
{
  using namespace report;
  switch (outcome)
    {
    case Outcome::exact:
      return { std::regex_replace (good_run, std::regex ("\\[ls -l: -rw-r--r-- "),
                                   std::string ("[ls -l: ") + row.mode + " "),
               row.errors,
               0,
               0,
               {} };
    case Outcome::stop_at_second_write:
      return { banner + fstat_to_1,
               harness::exactly (assertion (134, "show_fstat_error", write_block)), -1, SIGABRT,
               Sizes{ { "fstat.dat", 256 } } };
    case Outcome::reopens_refused:
      {
        const std::string refused = std::strerror (EACCES);
        return { whole (fstat_to_1 + error_line (130, "open()", refused),
                        lseek_to_1 + error_line (190, "open()", refused), stat_good,
                        closed_good_run),
                 "", 0, 0, Sizes{ { "fstat.dat", 256 } } };
      }
    case Outcome::read_only:
      return { every_open_refused (std::strerror (EROFS)), "", 0, 0, {} };
    case Outcome::not_run:
      break;
    }
  return {};
}

void
expect_outcome (const harness::Outcome &outcome, const Expected &wanted, const std::string &folder,
                const char *own_files)
{
  EXPECT_EQ (harness::normalize_listings (outcome.out), wanted.out);
  EXPECT_TRUE (std::regex_match (outcome.err, std::regex (wanted.err)))
      << "standard error:\n" + outcome.err + "does not match:\n" + wanted.err;
  EXPECT_EQ (outcome.exit_code, wanted.exit_code);
  EXPECT_EQ (outcome.signal, wanted.signal);
  EXPECT_EQ (sizes_in (folder, own_files), wanted.left);
}

class OnFilesystem : public testing::TestWithParam<Filesystem>
{
};

// As root and, where the filesystem lets nobody write, as nobody, each in a folder of its own:
// the report is what the filesystem makes of the checks.  Then the truth: the verdicts must
// agree with what the filesystem holds once it is unmounted and mounted again.  The removals
// after correct verdicts are made to do nothing for one more run, so that its files stay to be
// measured: 512, 256 and 2 bytes where every verdict was correct.
TEST_P (OnFilesystem, VerdictsAgreeWithWhatItHolds)
{
  const Filesystem &row = GetParam ();
  MOUNT_OR_SKIP (mounted, row.kind);
  ASSERT_EQ (mounted->type (), row.type);
  harness::ScratchDir bin;
  const std::string program = bin / "win32_test";
  fs::copy_file (harness::program (), program);
  fs::permissions (bin.path (), fs::perms (0755));
  const std::string strace = harness::find_on_path ("strace");

  for (const bool as_nobody : { false, true })
    {
      const Outcome outcome = as_nobody ? row.as_nobody : row.as_root;
      if (outcome == Outcome::not_run)
        continue;
      SCOPED_TRACE (as_nobody ? "as nobody" : "as root");
      const Strings argv = as_nobody ? harness::as_unprivileged ({ program }) : Strings{ program };
      ASSERT_FALSE (argv.empty ()) << "no setpriv to run as nobody with";
      std::string folder = mounted->folder ();
      if (outcome != Outcome::read_only)
        {
          folder += as_nobody ? "/nobody" : "/root";
          fs::create_directory (folder);
          // FAT keeps no modes to change.
          std::error_code no_modes;
          fs::permissions (folder, fs::perms (0777), no_modes);
        }
      const Expected wanted = expected (outcome, row);

      expect_outcome (harness::run (argv, folder), wanted, folder, row.own_files);

      if (!row.remounts || outcome == Outcome::read_only)
        continue;
      Sizes held = wanted.left;
      if (outcome == Outcome::exact && !strace.empty ())
        {
          // The removals after the verdicts of the last three checks (the fstat() check's file
          // is cleared by the lseek() check, which makes the same file again).
          Strings traced = { strace, "-o", "/dev/null", "-qq", "-e", "trace=unlink" };
          traced.insert (traced.end (), { "-e", "inject=unlink:retval=0:when=4..8+2" });
#ifdef WIN32_TEST_SANITIZED
          // LeakSanitizer stops a traced process: it needs to trace the process itself.
          traced.insert (traced.end (), { "-E", "ASAN_OPTIONS=detect_leaks=0" });
#endif
          traced.insert (traced.end (), argv.begin (), argv.end ());
          held
              = { { "closed_write_test.txt", 2 }, { "fstat.dat", 512 }, { "stat_fstat.dat", 256 } };
          expect_outcome (harness::run (traced, folder), { wanted.out, wanted.err, 0, 0, held },
                          folder, row.own_files);
        }
      mounted->cycle ();
      EXPECT_EQ (sizes_in (folder, row.own_files), held)
          << "after the filesystem was mounted again";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Kinds, OnFilesystem,
    testing::Values (
        Filesystem{ "ext4", "ext4", "ext4", Outcome::exact, Outcome::exact },
        Filesystem{ "ext3", "ext3", "ext3", Outcome::exact, Outcome::exact },
        Filesystem{ "ext2", "ext2", "ext2", Outcome::exact, Outcome::exact },
        Filesystem{ "xfs", "xfs", "xfs", Outcome::exact, Outcome::exact },
        Filesystem{ "btrfs", "btrfs", "btrfs", Outcome::exact, Outcome::exact },
        Filesystem{ "tmpfs", "tmpfs", "tmpfs", Outcome::exact, Outcome::exact, "-rw-r--r--",
                    false },
        Filesystem{ "overlay", "overlay", "overlay", Outcome::exact, Outcome::exact },
        Filesystem{ "fuse_bindfs", "fuse", "fuse", Outcome::exact, Outcome::not_run },
        Filesystem{ "ntfs", "ntfs", "fuseblk", Outcome::exact, Outcome::exact, "-rwxrwxrwx" },
        Filesystem{ "exfat", "exfat", "fuseblk", Outcome::exact, Outcome::exact, "-rwxrwxrwx" },
        Filesystem{ "fat32", "fat32", "fuse.fusefat", Outcome::stop_at_second_write,
                    Outcome::not_run },
        Filesystem{ "fat16", "fat16", "fuse.fusefat", Outcome::stop_at_second_write,
                    Outcome::not_run },
        Filesystem{ "gocryptfs", "gocryptfs", "fuse.gocryptfs", Outcome::exact, Outcome::exact },
        Filesystem{ "encfs", "encfs", "fuse.encfs", Outcome::exact, Outcome::reopens_refused },
        Filesystem{ "encfs_public", "encfs_public", "fuse.encfs", Outcome::exact, Outcome::exact },
        Filesystem{ "sshfs", "sshfs", "fuse.sshfs", Outcome::exact, Outcome::exact },
        // libfuse's release of a file comes after its removal here, so it renames the file
        // and the server keeps it under a hidden name; the program is not told.
        Filesystem{ "sshfs_no_cache", "sshfs_no_cache", "fuse.sshfs", Outcome::exact,
                    Outcome::exact, "-rw-r--r--", true, "", "\\.fuse_hidden[0-9a-f]+" },
        // Files get the mode rclone was started with, not the one asked for; its ls also says
        // on standard error that an xattr query failed.
        Filesystem{ "rclone", "rclone", "fuse.rclone", Outcome::exact, Outcome::exact, "-rw-rw-rw-",
                    true, "(ls: fstat\\.dat: Input/output error\n)*" },
        Filesystem{ "rclone_no_cache", "rclone_no_cache", "fuse.rclone",
                    Outcome::stop_at_second_write, Outcome::stop_at_second_write },
        Filesystem{ "mergerfs", "mergerfs", "fuse.mergerfs", Outcome::exact, Outcome::exact },
        Filesystem{ "unionfs", "unionfs", "fuse.unionfs", Outcome::exact, Outcome::exact },
        Filesystem{ "fuse_zip", "fuse_zip", "fuse.fuse-zip", Outcome::exact, Outcome::exact },
        Filesystem{ "archivemount", "archivemount", "fuse.archivemount", Outcome::exact,
                    Outcome::exact },
        Filesystem{ "squashfs", "squashfs", "squashfs", Outcome::read_only, Outcome::read_only },
        Filesystem{ "erofs", "erofs", "erofs", Outcome::read_only, Outcome::read_only },
        Filesystem{ "squashfuse", "squashfuse", "fuse.squashfuse", Outcome::read_only,
                    Outcome::read_only }),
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

// Over sshfs too, where the folder's lock is this machine's alone.
TEST (UnderLoad, EightRunsInOneFolderOnSshfsTakeTurns)
{
  MOUNT_OR_SKIP (mounted, "sshfs");

  expect_each_exact (run_at_once (std::vector<std::string> (8, mounted->folder ())), true);
  EXPECT_EQ (harness::entries (mounted->folder ()), Strings{});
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
  for (const char *name : report::scratch_names)
    harness::write_file (dir / name, report::left_by_earlier_run);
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
    EXPECT_EQ (harness::read_file (dir / name), report::left_by_earlier_run) << name;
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
