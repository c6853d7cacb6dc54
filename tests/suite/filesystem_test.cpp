// SPDX-License-Identifier: MIT
// The program on real filesystems, as root makes and mounts them: the same exact report on each,
// and the expected failures on a read-only and on a full one.
#include "error_lines.h"
#include "harness.h"
#include "mounts.h"
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace
{

using harness::operator<<;

// What a run gives on a filesystem.
enum class Outcome
{
  exact,                // the report of a system whose file functions work
  stop_at_second_write, // the append after the reopen refused: its assertion stop
  reopens_refused,      // both reopens refused, "Permission denied": their error lines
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
  // Its folders can be listed.  If not, what a run left is looked for by the program's names,
  // and the truth after a mount again is what the server's folder holds.
  bool lists = true;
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

// What a run left in its folder: every file, or, where the filesystem cannot list a folder, the
// program's own files that are there.
Sizes
left_in (const std::string &folder, const Filesystem &row)
{
  if (row.lists)
    return sizes_in (folder, row.own_files);
  Sizes sizes;
  for (const char *name : report::scratch_names)
    {
      std::error_code missing;
      const auto size = fs::file_size (folder + "/" + name, missing);
      if (!missing)
        sizes[name] = static_cast<long long> (size);
    }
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
      return { good_run_with_mode (row.mode), row.errors, 0, 0, {} };
    case Outcome::stop_at_second_write:
      return { banner + fstat_to_1,
               harness::exactly (
                   assertion (error_lines::fstat_second_write, "show_fstat_error", write_block)),
               -1, SIGABRT, Sizes{ { "fstat.dat", 256 } } };
    case Outcome::reopens_refused:
      {
        const std::string refused = std::strerror (EACCES);
        return { whole (fstat_to_1 + error_line (error_lines::fstat_reopen, "open()", refused),
                        lseek_to_1 + error_line (error_lines::lseek_reopen, "open()", refused),
                        stat_good, closed_good_run),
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
                const Filesystem &row)
{
  EXPECT_EQ (harness::normalize_listings (outcome.out), wanted.out);
  EXPECT_TRUE (std::regex_match (outcome.err, std::regex (wanted.err)))
      << "standard error:\n" + outcome.err + "does not match:\n" + wanted.err;
  EXPECT_EQ (outcome.exit_code, wanted.exit_code);
  EXPECT_EQ (outcome.signal, wanted.signal);
  EXPECT_EQ (left_in (folder, row), wanted.left);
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
  const std::string program = harness::program_in (bin);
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
      expect_outcome (harness::run (argv, folder), wanted, folder, row);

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
          held = report::kept_sizes;
          expect_outcome (harness::run (traced, folder), { wanted.out, wanted.err, 0, 0, held },
                          folder, row);
        }
      mounted->cycle ();
      const std::string held_in
          = row.lists ? folder
                      : mounted->source_folder () + folder.substr (mounted->folder ().size ());
      EXPECT_EQ (sizes_in (held_in, row.own_files), held)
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
        // Windows' own sharing, a Samba server of the test's.  smbnetfs sends a file's release
        // after close() has returned, and the server refuses its removal with EBUSY until then:
        // the program tries again, so nothing is left.  Samba maps the archive bit to the
        // owner's execute bit.
        Filesystem{ "smbnetfs", "smbnetfs", "fuse.smbnetfs", Outcome::exact, Outcome::exact,
                    "-rwxr--r--" },
        Filesystem{ "rclone_smb", "rclone_smb", "fuse.rclone", Outcome::exact, Outcome::exact,
                    "-rw-rw-rw-", true, "(ls: fstat\\.dat: Input/output error\n)*" },
        // WebDAV, Apache's mod_dav of the test's, through davfs2, whose folders cannot be
        // listed here: the server's folder holds the truth, and mod_dav's own .DAV folder.
        Filesystem{ "webdav", "webdav", "fuse", Outcome::exact, Outcome::exact, "-rw-r--r--", true,
                    "", "\\.DAV", false },
        Filesystem{ "glusterfs", "glusterfs", "fuse.glusterfs", Outcome::exact, Outcome::exact },
        Filesystem{ "moosefs", "moosefs", "fuse", Outcome::exact, Outcome::exact },
        Filesystem{ "cephfs", "cephfs", "fuse.ceph-fuse", Outcome::exact, Outcome::exact },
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
  EXPECT_EQ (outcome.err, report::assertion (error_lines::fstat_first_write, "show_fstat_error",
                                             "write (fd, data, sizeof (data)) > 0"));
  EXPECT_EQ (outcome.signal, SIGABRT);
  EXPECT_EQ (fs::file_size (filler), filled);
  EXPECT_EQ (harness::entries (mounted->folder ()), Strings{ "fstat.dat" });
  EXPECT_EQ (fs::file_size (mounted->folder () + "/fstat.dat"), 0U);
  EXPECT_EQ (harness::entries (mounted->folder () + "/.."), (Strings{ "filler", "run" }));
}

// Standard output sent into a scratch file through one path of the folder while the run works
// through another (a view of it through bindfs, and the folder itself): the two names differ in
// their device, so the look before the first check cannot match them, but the file goes with
// the scratch file all the same, and the end says that the report is lost, with status 1.
// Through the view, a file removed by its real name cannot even be looked at any more: the end
// says what it knows, that the report may be gone.
struct OtherPath
{
  const char *name;
  bool run_in_view; // the run in the view, its output into the real folder; or the reverse
  std::string err;
};

class OutputThroughAnotherMount : public testing::TestWithParam<OtherPath>
{
};

TEST_P (OutputThroughAnotherMount, IntoAScratchFileIsALostReport)
{
  MOUNT_OR_SKIP (mounted, "fuse");
  const bool in_view = GetParam ().run_in_view;
  const std::string output
      = (in_view ? mounted->source_folder () : mounted->folder ()) + "/fstat.dat";

  const harness::Outcome outcome = harness::run (
      { harness::program () }, in_view ? mounted->folder () : mounted->source_folder (),
      harness::Channel::pipes,
      { harness::Descriptor::usual, harness::Descriptor::file, harness::Descriptor::usual,
        output.c_str () });

  EXPECT_EQ (outcome.out, "");
  EXPECT_EQ (outcome.err, GetParam ().err);
  EXPECT_EQ (outcome.exit_code, 1);
  EXPECT_EQ (harness::entries (mounted->source_folder ()), Strings{});
}

INSTANTIATE_TEST_SUITE_P (Paths, OutputThroughAnotherMount,
                          testing::Values (OtherPath{ "run_in_the_view", true,
                                                      report::report_removed ("standard output") },
                                           OtherPath{ "output_into_the_view", false,
                                                      report::report_unseen }),
                          harness::CaseName ());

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
// lines that say a run waits for another, or, on a loaded machine, that its holder cannot be
// told.
// A filesystem's own: the mode its listing shows, and a pattern for the lines its ls adds on
// standard error.
void
expect_each_exact (const std::vector<harness::Outcome> &outcomes, bool queued = false,
                   const std::string &mode = "-rw-r--r--", const std::string &own_errors = "")
{
  static const std::regex waiting (report::lock_waited_for ("win32_test", true));
  const std::string good_run = report::good_run_with_mode (mode);
  for (size_t i = 0; i < outcomes.size (); ++i)
    {
      EXPECT_EQ (harness::normalize_listings (outcomes[i].out), good_run) << "run " << i;
      const std::string err
          = own_errors.empty () ? outcomes[i].err
                                : std::regex_replace (outcomes[i].err, std::regex (own_errors), "");
      const bool waited = queued && std::regex_match (err, waiting);
      EXPECT_EQ (waited ? "" : err, "") << "run " << i;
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

// Over a network filesystem too, through one mount, where the folder's lock is this machine's
// alone.
struct NetworkFilesystem
{
  const char *name;
  const char *mode = "-rw-r--r--";   // of the files, as the listing shows it
  const char *own_errors = "";       // a pattern for a line its ls adds on standard error
  bool lists = true;                 // else the server's folder is the truth, after a mount again
  const char *own_files = nullptr;   // a pattern for names of files the server keeps itself
  bool sees_the_other_client = true; // what a second mount does shows in the first at once
};

class OnNetworkFilesystem : public testing::TestWithParam<NetworkFilesystem>
{
};

TEST_P (OnNetworkFilesystem, EightRunsInOneFolderTakeTurns)
{
  const NetworkFilesystem &row = GetParam ();
  MOUNT_OR_SKIP (mounted, row.name);

  expect_each_exact (run_at_once (std::vector<std::string> (8, mounted->folder ())), true, row.mode,
                     row.own_errors);
  if (row.lists)
    EXPECT_EQ (harness::entries (mounted->folder ()), Strings{});
  else
    {
      mounted->cycle ();
      EXPECT_EQ (sizes_in (mounted->source_folder (), row.own_files), Sizes{});
    }
}

// Two clients of one server, a mount each, four runs through each at once, each in a folder of
// its own: every run exact, and each mount then finds nothing left in any of the folders, its
// own or the other's.
TEST_P (OnNetworkFilesystem, TwoMountsRunInFoldersOfTheirOwn)
{
  const NetworkFilesystem &row = GetParam ();
  MOUNT_OR_SKIP (mounted, row.name);
  const std::string beside = mounted->mount_beside ();
  const std::string clients[] = { mounted->folder (), beside };
  Strings folders;
  for (int i = 0; i < 8; ++i)
    {
      folders.push_back (clients[i % 2] + "/" + std::to_string (i));
      fs::create_directory (folders.back ());
    }

  expect_each_exact (run_at_once (folders), false, row.mode, row.own_errors);
  if (row.lists)
    {
      for (int i = 0; i < 8; ++i)
        for (int client = 0; client < 2; ++client)
          if (client == i % 2 || row.sees_the_other_client)
            {
              EXPECT_EQ (harness::entries (clients[client] + "/" + std::to_string (i)), Strings{})
                  << clients[client];
            }
      return;
    }
  mounted->cycle ();
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ (sizes_in (mounted->source_folder () + "/" + std::to_string (i), row.own_files),
               Sizes{});
}

INSTANTIATE_TEST_SUITE_P (
    UnderLoad, OnNetworkFilesystem,
    testing::Values (NetworkFilesystem{ "sshfs" }, NetworkFilesystem{ "smbnetfs", "-rwxr--r--" },
                     // rclone keeps a folder's listing for 5 minutes (--dir-cache-time): a
                     // folder that another client made is not seen meanwhile.
                     NetworkFilesystem{ "rclone_smb", "-rw-rw-rw-",
                                        "ls: fstat\\.dat: Input/output error\n", true, nullptr,
                                        false },
                     NetworkFilesystem{ "webdav", "-rw-r--r--", "", false, "\\.DAV" },
                     NetworkFilesystem{ "glusterfs" }, NetworkFilesystem{ "moosefs" },
                     NetworkFilesystem{ "cephfs" }),
    harness::CaseName ());

// The holder is named wherever the system tells, whatever the filesystem's device numbers: a
// btrfs subvolume's stat() device is not the one /proc/locks gives; a partition's major number
// (259 on most laptops, as on a loop device's partition) and a loop device's minor number can
// be past 255.  Where the folder's mount cannot be read (Linux before 3.15), stat()'s device
// stands in, which a btrfs subvolume does not tell; a run in a PID namespace of its own is told
// of no lock of a process outside it, but where it sees the machine's /proc, it is told the
// machine's numbers, and a holder that runs is named, not taken for one that has ended.
enum class Seen
{
  plainly,
  without_its_mount,      // strace refuses the open of /proc/self/mountinfo
  from_own_pid_namespace, // the run in a PID namespace of its own, with its own /proc
  from_own_pid_namespace_seeing_the_machines_proc, // the same, with the machine's /proc
};

struct HeldOn
{
  const char *name;
  const char *kind;
  Seen seen;
  bool named;
};

class HeldFolderOn : public testing::TestWithParam<HeldOn>
{
};

TEST_P (HeldFolderOn, NamesItsHolder)
{
  const HeldOn &row = GetParam ();
  MOUNT_OR_SKIP (mounted, row.kind);
  Strings argv;
  if (row.seen == Seen::without_its_mount)
    {
      const std::string strace = harness::find_on_path ("strace");
      if (strace.empty ())
        GTEST_SKIP () << "strace is not installed";
      const std::string refused = "inject=openat:error=ENOENT";
      argv = {
        strace, "-o", "/dev/null", "--quiet=all", "-P", "/proc/self/mountinfo", "-e", refused
      };
#ifdef WIN32_TEST_SANITIZED
      argv.insert (argv.end (), { "-E", "ASAN_OPTIONS=detect_leaks=0" });
#endif
    }
  else if (row.seen == Seen::from_own_pid_namespace
           || row.seen == Seen::from_own_pid_namespace_seeing_the_machines_proc)
    {
      const std::string unshare = harness::find_on_path ("unshare");
      if (unshare.empty ())
        GTEST_SKIP () << "unshare (util-linux) is not installed";
      argv = { unshare, "--pid", "--fork" };
      if (row.seen == Seen::from_own_pid_namespace)
        argv.push_back ("--mount-proc");
    }
  argv.push_back (harness::program ());
  const std::string folder = mounted->folder ();
  const int lock = open (folder.c_str (), O_RDONLY | O_CLOEXEC);
  ASSERT_GE (lock, 0);
  // Taken on the first processor this test may use, which Linux lists first, the lock is among
  // the first lines of /proc/locks, the last taken first, whatever else holds locks: even on a
  // loaded machine, the look reaches it well within its time.
  cpu_set_t allowed;
  ASSERT_EQ (sched_getaffinity (0, sizeof (allowed), &allowed), 0);
  cpu_set_t first;
  CPU_ZERO (&first);
  for (size_t processor = 0; CPU_COUNT (&first) == 0; ++processor)
    if (CPU_ISSET (processor, &allowed))
      CPU_SET (processor, &first);
  ASSERT_EQ (sched_setaffinity (0, sizeof (first), &first), 0);
  ASSERT_EQ (flock (lock, LOCK_EX), 0);
  ASSERT_EQ (sched_setaffinity (0, sizeof (allowed), &allowed), 0);
  std::promise<void> run_ended;
  // Let go after 3 seconds: after the 2 that a look that never finds the holder has.
  auto released = std::async (std::launch::async, [lock, ended = run_ended.get_future ()] {
    ended.wait_for (std::chrono::seconds (3));
    close (lock);
  });

  const harness::Outcome outcome = harness::run (argv, folder);
  run_ended.set_value ();
  released.get ();

  EXPECT_EQ (outcome.err, row.named ? report::lock_held_by (getpid (), harness::own_process_name ())
                                    : report::lock_held_untold);
  EXPECT_EQ (outcome.exit_code, 0);
  EXPECT_EQ (harness::entries (folder), Strings{});
}

INSTANTIATE_TEST_SUITE_P (
    Devices, HeldFolderOn,
    testing::Values (
        HeldOn{ "ext4", "ext4", Seen::plainly, true },
        HeldOn{ "ext4_from_own_pid_namespace", "ext4", Seen::from_own_pid_namespace, false },
        HeldOn{ "ext4_from_own_pid_namespace_seeing_the_machines_proc", "ext4",
                Seen::from_own_pid_namespace_seeing_the_machines_proc, true },
        HeldOn{ "btrfs", "btrfs", Seen::plainly, true },
        HeldOn{ "btrfs_without_its_mount", "btrfs", Seen::without_its_mount, false },
        HeldOn{ "partition", "ext4_partition", Seen::plainly, true },
        HeldOn{ "partition_without_its_mount", "ext4_partition", Seen::without_its_mount, true },
        HeldOn{ "loop_past_255", "ext4_loop300", Seen::plainly, true },
        HeldOn{ "loop_past_255_without_its_mount", "ext4_loop300", Seen::without_its_mount, true },
        HeldOn{ "overlay", "overlay", Seen::plainly, true },
        HeldOn{ "fuse", "fuse", Seen::plainly, true }),
    harness::CaseName ());

// A test ended while its making is under way leaves nothing of it behind: it runs in a PID and
// a mount namespace of its own (tests/suite/contained), so that the kernel ends every process it
// started with it (servers, FUSE clients), every mount and network namespace goes with them, and
// its loop devices clear themselves.  It is ended as a user or a CI machine ends a test: by
// SIGKILL (a ctest timeout), SIGTERM to it, or Ctrl-C, a SIGINT to its whole process group.
struct Ending
{
  const char *name;
  const char *test;    // the test of this suite to end, by its full name
  const char *started; // a word of the command line of a process its making starts: the test is
                       // ended once such a process runs
  bool loop_device;    // ended once its loop device is bound, too
  int signal;
  bool to_its_group; // to its whole process group; else to its own process
};

class EndedTest : public testing::TestWithParam<Ending>
{
};

// What a file of the system's holds, or as much as it held when what it tells of went (a
// stream would throw then).
std::string
what_the_system_says (const fs::path &path)
{
  std::string text;
  const int file = open (path.c_str (), O_RDONLY | O_CLOEXEC);
  char piece[4096];
  ssize_t got = 0;
  while (file >= 0 && (got = read (file, piece, sizeof piece)) > 0)
    text.append (piece, static_cast<size_t> (got));
  if (file >= 0)
    close (file);
  return text;
}

// The processes whose command line holds `text`.
std::vector<std::string>
processes_with (const std::string &text)
{
  std::vector<std::string> found;
  std::error_code gone;
  for (const auto &entry : fs::directory_iterator ("/proc", gone))
    {
      std::string pid = entry.path ().filename ().string ();
      if (pid.find_first_not_of ("0123456789") != std::string::npos)
        continue;
      std::string command = what_the_system_says (entry.path () / "cmdline");
      std::replace (command.begin (), command.end (), '\0', ' ');
      if (command.find (text) != std::string::npos)
        found.push_back (pid.append (": ").append (command));
    }
  return found;
}

// The loop devices bound to a file whose path holds `text`.
std::vector<std::string>
loop_devices_on (const std::string &text)
{
  std::vector<std::string> found;
  std::error_code none;
  for (const auto &entry : fs::directory_iterator ("/sys/block", none))
    {
      std::string backing = what_the_system_says (entry.path () / "loop" / "backing_file");
      if (!backing.empty () && backing.find (text) != std::string::npos)
        found.push_back (entry.path ().filename ().string () + ": "
                         + backing.substr (0, backing.find ('\n')));
    }
  return found;
}

// What a test that was not held in namespaces of its own left: its processes are killed, its
// mounts taken down and its loop devices let go, so that the machine is as it was for the
// tests after it.  Its network namespaces are those that were not there before.
void
clear_what_is_left (const std::string &scratch, const Strings &namespaces_before)
{
  for (const std::string &process : processes_with (scratch))
    kill (std::stoi (process), SIGKILL);
  std::ifstream mounts ("/proc/self/mountinfo");
  Strings points;
  for (std::string line; std::getline (mounts, line);)
    {
      std::istringstream fields (line);
      std::string field;
      for (int i = 0; i < 5 && fields >> field; ++i)
        ;
      if (field.rfind (scratch, 0) == 0)
        points.push_back (field);
    }
  for (auto point = points.rbegin (); point != points.rend (); ++point)
    harness::run ({ "umount", "-l", *point }, "/");
  for (const std::string &loop : loop_devices_on (scratch))
    harness::run ({ "losetup", "-d", "/dev/" + loop.substr (0, loop.find (':')) }, "/");
  std::error_code none;
  if (fs::is_directory ("/run/netns", none))
    for (const std::string &name : harness::entries ("/run/netns"))
      if (std::find (namespaces_before.begin (), namespaces_before.end (), name)
          == namespaces_before.end ())
        harness::run ({ "ip", "netns", "delete", name }, "/");
}

TEST_P (EndedTest, LeavesNothingBehind)
{
  const Ending &row = GetParam ();
  if (geteuid () != 0)
    GTEST_SKIP () << "the namespaces that hold a test need root";
  // Every file, mount and daemon of the ended test's is under its temporary folder, which is
  // open to all on the way in, as /tmp is, for servers that run as users of their own.
  harness::ScratchDir scratch;
  fs::permissions (scratch.path (), fs::perms (0755));
  harness::ScratchDir logs;
  const std::string suite = fs::read_symlink ("/proc/self/exe").string ();
  const std::string filter = std::string ("--gtest_filter=") + row.test;
  const std::string log = logs / "test.log";
  std::error_code none;
  const Strings namespaces_before
      = fs::is_directory ("/run/netns", none) ? harness::entries ("/run/netns") : Strings{};
  const pid_t test = fork ();
  ASSERT_GE (test, 0);
  if (test == 0)
    {
      const int output = open (log.c_str (), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (setpgid (0, 0) != 0 || output < 0 || dup2 (output, 1) < 0 || dup2 (output, 2) < 0
          || setenv ("TMPDIR", scratch.path ().c_str (), 1) != 0)
        _exit (125);
      execl (WIN32_TEST_CONTAINED, "contained", suite.c_str (), filter.c_str (), nullptr);
      _exit (127);
    }
  const auto under_way = [&] {
    const Strings processes = processes_with (scratch.path ());
    return std::any_of (processes.begin (), processes.end (),
                        [&] (const std::string &process) {
                          return process.find (row.started) != std::string::npos;
                        })
           && (!row.loop_device || !loop_devices_on (scratch.path ()).empty ());
  };
  bool ended_early = false;
  for (int wait = 0; wait < 6000 && !under_way () && !ended_early; ++wait)
    {
      std::this_thread::sleep_for (std::chrono::milliseconds (10));
      ended_early = waitpid (test, nullptr, WNOHANG) == test;
    }
  if (ended_early)
    {
      const std::string said = harness::read_file (log);
      if (said.find ("[  SKIPPED ]") != std::string::npos)
        GTEST_SKIP () << "the test to end is skipped here: " << said;
      FAIL () << "the test ended before its making was under way:\n" << said;
    }
  ASSERT_EQ (kill (row.to_its_group ? -test : test, row.signal), 0);
  int status = 0;
  bool ended = false;
  for (int wait = 0; wait < 3000 && !ended; ++wait)
    {
      ended = waitpid (test, &status, WNOHANG) == test;
      if (!ended)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
  if (!ended)
    {
      kill (-test, SIGKILL);
      waitpid (test, nullptr, 0);
    }
  EXPECT_TRUE (ended) << "the test went on for 30 seconds after the signal";
  // The kernel lets a loop device go once the mount namespace that held its mount is gone.
  Strings left;
  for (int wait = 0; wait < 500; ++wait)
    {
      left = processes_with (scratch.path ());
      const Strings loops = loop_devices_on (scratch.path ());
      left.insert (left.end (), loops.begin (), loops.end ());
      if (left.empty ())
        break;
      std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
  EXPECT_EQ (left, Strings{}) << "left by the test:\n" << harness::read_file (log);
  clear_what_is_left (scratch.path (), namespaces_before);
}

INSTANTIATE_TEST_SUITE_P (
    Makings, EndedTest,
    testing::Values (
        Ending{ "sshfs_by_sigkill", "Kinds/OnFilesystem.VerdictsAgreeWithWhatItHolds/sshfs", "sshd",
                false, SIGKILL, false },
        Ending{ "ntfs_by_sigterm", "Kinds/OnFilesystem.VerdictsAgreeWithWhatItHolds/ntfs",
                "ntfs-3g", true, SIGTERM, false },
        Ending{ "glusterfs_by_ctrl_c",
                "UnderLoad/OnNetworkFilesystem.EightRunsInOneFolderTakeTurns/glusterfs",
                "glusterfs", false, SIGINT, true },
        // Its servers in a network namespace of the making's own; ended while its first write
        // waits for the chunkserver, when a thread of its client may wait on its own mount.
        Ending{ "moosefs_by_sigkill", "Kinds/OnFilesystem.VerdictsAgreeWithWhatItHolds/moosefs",
                "first_write", false, SIGKILL, false }),
    harness::CaseName ());

} // namespace
