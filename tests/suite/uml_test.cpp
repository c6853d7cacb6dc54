// SPDX-License-Identifier: MIT
// The program on filesystems through the kernel's own drivers, where this machine's kernel has
// none (FAT as a USB stick meets it, and others): in User-Mode Linux, a Linux kernel run as an
// ordinary process, with this machine's / as its read-only root (hostfs), an image made here
// as its disk, its drivers loaded as modules, and a folder of the test's mounted writable for
// what the runs give.  One boot a row: the runs as root and as nobody, a run whose removals are
// made to do nothing, on some rows eight runs at once each in a folder of its own, and
// then, after an unmount and a mount again, what the filesystem holds.
#include "harness.h"
#include "mounts.h"
#include "report.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Sizes = std::map<std::string, long long>;

namespace
{

using harness::operator<<;

enum class Outcome
{
  exact,         // the report of a system whose file functions work
  every_refused, // the four error lines, "Permission denied": the folder is not this user's
};

// Another implementation of the format on this machine, which reads the image once the kernel
// has ended: what the disk holds, not what the driver that wrote it believes.
enum class HostReader
{
  none, // this machine has no reader of the format but a kernel driver
  mtools,
  hfsutils,
  ntfsprogs, // ntfs-3g's ntfsls and ntfscat, which read the image without a mount
  server,    // the folder that the server exports
};

// Where the filesystem is: a disk image, or a server of the test's own.
enum class Source
{
  image,
  nfs_ganesha,
};

// What the run whose removals did nothing leaves.
const Sizes &all_three = report::kept_sizes;

struct KernelFilesystem
{
  const char *name;
  Strings mkfs;        // makes the image, which is its last argument
  const char *type;    // as mount -t takes it
  const char *options; // mount options, or ""
  Strings modules;     // the drivers, in the order they are loaded
  Outcome as_root;
  Outcome as_nobody;
  const char *mode; // of the files, as the listing shows it
  Sizes truth = all_three;
  bool eight_at_once = false; // also eight runs at once, each in a folder of its own
  const char *size = "64M";   // of the image
  HostReader reader = HostReader::none;
  Source source = Source::image;
};

const Strings fat_modules = { "kernel/fs/nls/nls_cp437.ko", "kernel/fs/nls/nls_iso8859-1.ko",
                              "kernel/fs/fat/fat.ko", "kernel/fs/fat/vfat.ko" };
const Strings hfs_modules = { "kernel/drivers/cdrom/cdrom.ko", "kernel/fs/hfs/hfs.ko" };

// The kernel of Debian's user-mode-linux and the folder of its modules, or the suite's own
// kernel, or why there is none.
struct Kernel
{
  std::string program;
  std::string modules;
  std::string unavailable;
};

Kernel
uml_kernel (bool own)
{
  Kernel kernel;
  const fs::path modules = "/usr/lib/uml/modules";
  std::error_code none;
  if (own)
    {
      if (fs::exists (UML_OWN_KERNEL))
        kernel.program = UML_OWN_KERNEL;
      else
        kernel.unavailable = "the suite's own kernel was not built: the test "
                             "KernelDrivers/own_kernel builds it where the build has "
                             "WIN32_TEST_UML_KERNEL on and Debian's linux-source-6.1, make, "
                             "bc, bison and flex installed";
    }
  else if ((kernel.program = harness::find_on_path ("linux.uml")).empty ())
    kernel.unavailable = "there is no linux.uml (Debian's user-mode-linux)";
  else
    for (const auto &entry : fs::directory_iterator (modules, none))
      kernel.modules = entry.path ();
  if (kernel.unavailable.empty () && !own && kernel.modules.empty ())
    kernel.unavailable = "user-mode-linux has no modules in " + modules.string ();
  if (kernel.unavailable.empty () && harness::find_on_path ("busybox").empty ())
    kernel.unavailable = "there is no busybox to load the modules and end the kernel with";
  return kernel;
}

Sizes
left_in (const std::string &file)
{
  Sizes sizes;
  std::istringstream lines (harness::read_file (file));
  std::string name;
  long long size = 0;
  while (lines >> name >> size)
    sizes[name] = size;
  return sizes;
}

// nfs-ganesha of the test's own, exporting a folder of the scratch folder as /export (NFS 4
// only), on 192.0.2.1 of a TAP device in a network namespace of its own: the kernel is run in
// the namespace, and joins the network as 192.0.2.2.
struct NfsServer
{
  mounts::NetworkNamespace network;
  std::string exported;
  std::string pid_file;

  explicit NfsServer (const harness::ScratchDir &scratch)
      : exported (scratch / "exported"), pid_file (scratch / "ganesha.pid")
  {
    const std::string ganesha = harness::find_on_path ("ganesha.nfsd");
    if (ganesha.empty () || harness::find_on_path ("nsenter").empty ())
      throw mounts::Unavailable ("there is no ganesha.nfsd (Debian: nfs-ganesha "
                                 "nfs-ganesha-vfs) or no nsenter");
    network.add_address ("192.0.2.1", "tap0");
    fs::create_directory (exported);
    fs::permissions (exported, fs::perms (0777));
    const std::string recovery = scratch / "recovery";
    fs::create_directory (recovery);
    const std::string config = scratch / "ganesha.conf";
    // No grace period: the server has no clients to wait for.
    harness::write_file (config, R"(NFS_CORE_PARAM {
  Protocols = 4;
  Enable_NLM = false;
  Enable_RQUOTA = false;
}
NFSV4 {
  Graceless = true;
  RecoveryRoot = )" + recovery + R"(;
}
EXPORT {
  Export_Id = 1;
  Path = )" + exported + R"(;
  Pseudo = /export;
  Access_Type = RW;
  Squash = No_Root_Squash;
  SecType = sys;
  FSAL { Name = VFS; }
}
)");
    const std::string log = scratch / "ganesha.log";
    const harness::Outcome started
        = harness::run ({ "nsenter", "--net=" + network.path (), ganesha, "-f", config, "-L", log,
                          "-p", pid_file, "-N", "NIV_EVENT" },
                        "/");
    const auto ready = [&] {
      return fs::exists (log)
             && harness::read_file (log).find ("NFS SERVER INITIALIZED") != std::string::npos;
    };
    for (int tries = 0; started.exit_code == 0 && !ready () && tries < 200; ++tries)
      std::this_thread::sleep_for (std::chrono::milliseconds (50));
    if (started.exit_code != 0 || !ready ())
      {
        mounts::stop_service (pid_file);
        throw std::runtime_error ("ganesha.nfsd did not start:\n" + started.err
                                  + (fs::exists (log) ? harness::read_file (log) : ""));
      }
  }
  ~NfsServer () { mounts::stop_service (pid_file); }
  NfsServer (const NfsServer &) = delete;
  NfsServer &operator= (const NfsServer &) = delete;
};

// The names and sizes of the files in `folder` of the image (or of the server's folder), as
// `reader` reads them here, or why it could not.  FAT matches names without case, and mtools shows
// an 8.3 name as the disk keeps it, in capitals: its names are compared in lower case.
Sizes
read_on_host (HostReader reader, const std::string &image, const std::string &folder,
              const harness::ScratchDir &scratch, std::string &trouble)
{
  const std::string copies = scratch / ("host_" + folder);
  fs::create_directory (copies);
  const auto must = [&] (const Strings &argv) {
    const harness::Outcome done = harness::run (argv, scratch.path ());
    if (done.exit_code != 0)
      trouble += argv[2] + ": " + done.out + done.err;
    return done.out;
  };
  Sizes sizes;
  if (reader == HostReader::mtools)
    {
      must ({ "env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-s", "-n", "-i", image, "::/" + folder,
              copies });
      std::error_code none;
      for (const auto &entry : fs::directory_iterator (fs::path (copies) / folder, none))
        {
          std::string name = entry.path ().filename ();
          for (char &c : name)
            c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
          sizes[name] = static_cast<long long> (entry.file_size ());
        }
    }
  else if (reader == HostReader::hfsutils)
    {
      // hfsutils keep the mounted volume in ~/.hcwd: HOME is the scratch folder.
      const std::string home = "HOME=" + scratch.path ();
      must ({ "env", home, "hmount", image });
      std::istringstream names (must ({ "env", home, "hls", "-1a", ":" + folder }));
      std::string name;
      for (int n = 0; std::getline (names, name); ++n)
        {
          const std::string copy = copies + "/" + std::to_string (n);
          must ({ "env", home, "hcopy", "-r",
                  std::string (":").append (folder).append (":").append (name), copy });
          std::error_code none;
          sizes[name] = static_cast<long long> (fs::file_size (copy, none));
        }
      must ({ "env", home, "humount" });
    }
  else if (reader == HostReader::server)
    sizes = harness::file_sizes (fs::path (image) / folder);
  else if (reader == HostReader::ntfsprogs)
    {
      std::istringstream names (
          must ({ "env", "LC_ALL=C", "ntfsls", "-f", "-p", "/" + folder, image }));
      std::string name;
      while (std::getline (names, name))
        if (name != "." && name != "..")
          sizes[name]
              = static_cast<long long> (must ({ "env", "LC_ALL=C", "ntfscat", "-f", image,
                                                (fs::path ("/") / folder / name).string () })
                                            .size ());
    }
  return sizes;
}

// The row's runs in one boot of the kernel, Debian's or the suite's own.
void
expect_verdicts_agree_with_the_driver (const KernelFilesystem &row, bool own_kernel)
{
#ifdef WIN32_TEST_SANITIZED
  GTEST_SKIP () << "AddressSanitizer's shadow memory is more than User-Mode Linux can map";
#endif
  const Kernel kernel = uml_kernel (own_kernel);
  if (!kernel.unavailable.empty ())
    GTEST_SKIP () << kernel.unavailable;
  for (const auto &module : row.modules)
    if (!fs::exists (kernel.modules + "/" + module))
      GTEST_SKIP () << "user-mode-linux has no " << module;
  const bool over_nfs = row.source == Source::nfs_ganesha;
  const std::string mkfs = over_nfs ? "" : harness::find_on_path (row.mkfs.front ());
  if (!over_nfs && mkfs.empty ())
    GTEST_SKIP () << row.mkfs.front () << " is not installed";

  harness::ScratchDir scratch;
  std::string image = scratch / "image";
  const std::string results = scratch / "results";
  const std::string point = scratch / "mnt";
  fs::create_directory (results);
  fs::create_directory (point);
  const std::string program = harness::program_in (scratch);
  std::unique_ptr<NfsServer> server;
  Strings boot;
  if (over_nfs)
    {
      try
        {
          server = std::make_unique<NfsServer> (scratch);
        }
      catch (const mounts::Unavailable &why)
        {
          GTEST_SKIP () << why.what ();
        }
      image = server->exported;
      boot = { "nsenter", "--net=" + server->network.path () };
    }
  else
    {
      ASSERT_EQ (harness::run ({ "truncate", "-s", row.size, image }, "/").exit_code, 0);
      // hformat keeps the volume it made as its current one in ~/.hcwd.
      Strings make = { "env", "HOME=" + scratch.path () };
      make.push_back (mkfs);
      make.insert (make.end (), row.mkfs.begin () + 1, row.mkfs.end ());
      make.push_back (image);
      const harness::Outcome made = harness::run (make, "/");
      ASSERT_EQ (made.exit_code, 0) << made.out << made.err;
    }
  std::string modules;
  for (const auto &module : row.modules)
    modules += (modules.empty () ? "" : ",") + kernel.modules + "/" + module;

  // The words the kernel does not know itself go to its first process, as its environment.
  boot.insert (boot.end (), { kernel.program, "root=/dev/root", "rootfstype=hostfs", "rootflags=/",
                              "ro", std::string ("init=") + UML_INIT, "con0=fd:0,fd:1", "con=null",
                              "w32_results=" + results, "w32_point=" + point,
                              "w32_program=" + program, std::string ("w32_type=") + row.type,
                              std::string ("w32_options=") + row.options, "w32_modules=" + modules,
                              std::string ("w32_at_once=") + (row.eight_at_once ? "8" : "0") });
  if (over_nfs)
    boot.insert (boot.end (),
                 { "eth0=tuntap,tap0", "w32_address=192.0.2.2", "w32_source=192.0.2.1:/export" });
  else
    boot.push_back ("ubd0=" + image);
  const harness::Outcome booted
      = harness::run (boot, scratch.path (), harness::Channel::pipes, {}, std::chrono::minutes (5));
  ASSERT_FALSE (booted.hung) << booted.out;
  if (!fs::exists (results + "/started"))
    GTEST_SKIP () << "User-Mode Linux cannot run here (no ptrace, or no memory to map?):\n"
                  << booted.out << booted.err;
  ASSERT_TRUE (fs::exists (results + "/root.status"))
      << "the filesystem was not mounted:\n"
      << (fs::exists (results + "/errors") ? harness::read_file (results + "/errors") : "")
      << booted.out;

  const auto result
      = [&] (const std::string &file) { return harness::read_file (results + "/" + file); };
  // What a folder held after the mount again.
  const auto left_of
      = [&] (const std::string &folder) { return left_in (results + "/" + folder + ".left"); };
  const auto wanted = [&] (Outcome outcome) {
    if (outcome == Outcome::every_refused)
      return report::every_open_refused (std::strerror (EACCES));
    return report::good_run_with_mode (row.mode);
  };
  const auto expect_run = [&] (const std::string &name, Outcome outcome) {
    SCOPED_TRACE (name);
    EXPECT_EQ (harness::normalize_listings (result (name + ".out")), wanted (outcome));
    EXPECT_EQ (result (name + ".status"), "0\n");
  };
  expect_run ("root", row.as_root);
  EXPECT_EQ (result ("root.err"), "");
  expect_run ("nobody", row.as_nobody);
  EXPECT_EQ (result ("nobody.err"), "");
  expect_run ("kept", Outcome::exact);
  for (int i = 1; row.eight_at_once && i <= 8; ++i)
    {
      const std::string name = "at_once" + std::to_string (i);
      expect_run (name, Outcome::exact);
      EXPECT_EQ (result (name + ".err"), "") << name;
      EXPECT_EQ (left_of (name), Sizes{}) << name;
    }

  // After the unmount and the mount again: nothing of the runs that tidied up, and the files
  // of the run that was kept from it, at their sizes.
  EXPECT_EQ (left_of ("root"), Sizes{});
  EXPECT_EQ (left_of ("nobody"), Sizes{});
  EXPECT_EQ (left_of ("kept"), row.truth);

  // The same, read here from the image by another implementation of the format.
  if (row.reader == HostReader::none)
    return;
  const char *tool = row.reader == HostReader::mtools      ? "mcopy"
                     : row.reader == HostReader::hfsutils  ? "hmount"
                     : row.reader == HostReader::ntfsprogs ? "ntfscat"
                                                           : "ls";
  if (harness::find_on_path (tool).empty ())
    GTEST_SKIP () << "the image cannot be read here: " << tool << " is not installed";
  Strings folders = { "root", "nobody", "kept" };
  for (int i = 1; row.eight_at_once && i <= 8; ++i)
    folders.push_back ("at_once" + std::to_string (i));
  for (const auto &folder : folders)
    {
      std::string trouble;
      const Sizes held = read_on_host (row.reader, image, folder, scratch, trouble);
      EXPECT_EQ (trouble, "") << folder;
      EXPECT_EQ (held, folder == "kept" ? row.truth : Sizes{}) << folder << ", read here";
    }
}

class InUserModeLinux : public testing::TestWithParam<KernelFilesystem>
{
};

TEST_P (InUserModeLinux, VerdictsAgreeWithWhatTheDriverHolds)
{
  expect_verdicts_agree_with_the_driver (GetParam (), false);
}

// Drivers that the kernel of Debian's user-mode-linux lacks, through the suite's own kernel,
// which has them built in (uml-kernel): exFAT and NTFS3, those of the USB sticks and disks that
// come from Windows.
class InOwnKernel : public testing::TestWithParam<KernelFilesystem>
{
};

TEST_P (InOwnKernel, VerdictsAgreeWithWhatTheDriverHolds)
{
  expect_verdicts_agree_with_the_driver (GetParam (), true);
}

INSTANTIATE_TEST_SUITE_P (
    KernelDrivers, InUserModeLinux,
    testing::Values (
        // The kernel's FAT driver keeps no owners: the files are root's unless the mount says
        // otherwise, and nobody may not write in a folder of root's.
        KernelFilesystem{ "vfat_fat32",
                          { "mkfs.vfat", "-F", "32" },
                          "vfat",
                          "",
                          fat_modules,
                          Outcome::exact,
                          Outcome::every_refused,
                          "-rwxr-xr-x",
                          all_three,
                          true,
                          "64M",
                          HostReader::mtools },
        KernelFilesystem{ "vfat_fat16",
                          { "mkfs.vfat", "-F", "16" },
                          "vfat",
                          "",
                          fat_modules,
                          Outcome::exact,
                          Outcome::every_refused,
                          "-rwxr-xr-x",
                          all_three,
                          false,
                          "64M",
                          HostReader::mtools },
        KernelFilesystem{ "vfat_owned_by_nobody",
                          { "mkfs.vfat", "-F", "32" },
                          "vfat",
                          "uid=65534,gid=65534",
                          fat_modules,
                          Outcome::exact,
                          Outcome::exact,
                          "-rwxr-xr-x",
                          all_three,
                          false,
                          "64M",
                          HostReader::mtools },
        // The msdos driver keeps 8.3 names, and cuts longer ones to fit: each name the program
        // gives always comes to the same file, so the report is exact all the same.
        KernelFilesystem{
            "msdos",
            { "mkfs.vfat", "-F", "16" },
            "msdos",
            "",
            { "kernel/fs/nls/nls_cp437.ko", "kernel/fs/fat/fat.ko", "kernel/fs/fat/msdos.ko" },
            Outcome::exact,
            Outcome::every_refused,
            "-rwxr-xr-x",
            { { "closed_w.txt", 2 }, { "fstat.dat", 512 }, { "stat_fst.dat", 256 } },
            false,
            "64M",
            HostReader::mtools },
        KernelFilesystem{ "minix",
                          { "mkfs.minix", "-3" },
                          "minix",
                          "",
                          { "kernel/fs/minix/minix.ko" },
                          Outcome::exact,
                          Outcome::exact,
                          "-rw-r--r--" },
        KernelFilesystem{ "f2fs",
                          { "mkfs.f2fs", "-q" },
                          "f2fs",
                          "",
                          { "kernel/crypto/crc32_generic.ko", "kernel/fs/f2fs/f2fs.ko" },
                          Outcome::exact,
                          Outcome::exact,
                          "-rw-r--r--" },
        KernelFilesystem{ "nilfs2",
                          { "mkfs.nilfs2", "-q" },
                          "nilfs2",
                          "",
                          { "kernel/fs/nilfs2/nilfs2.ko" },
                          Outcome::exact,
                          Outcome::exact,
                          "-rw-r--r--",
                          all_three,
                          false,
                          "160M" },
        KernelFilesystem{
            "udf",
            { "mkudffs", "--media-type=hd" },
            "udf",
            "",
            { "kernel/lib/crc-itu-t.ko", "kernel/drivers/cdrom/cdrom.ko", "kernel/fs/udf/udf.ko" },
            Outcome::exact,
            Outcome::exact,
            "-rw-r--r--" },
        KernelFilesystem{ "hfs",
                          { "hformat", "-l", "win32_test" },
                          "hfs",
                          "",
                          hfs_modules,
                          Outcome::exact,
                          Outcome::every_refused,
                          "-rw-r--r--",
                          all_three,
                          false,
                          "64M",
                          HostReader::hfsutils },
        KernelFilesystem{ "hfs_owned_by_nobody",
                          { "hformat", "-l", "win32_test" },
                          "hfs",
                          "uid=65534,gid=65534",
                          hfs_modules,
                          Outcome::exact,
                          Outcome::exact,
                          "-rw-r--r--",
                          all_three,
                          false,
                          "64M",
                          HostReader::hfsutils },
        // NFS 4.1, the kernel's own client, to nfs-ganesha of the test's own over a TAP device.
        KernelFilesystem{ "nfs4_to_ganesha",
                          {},
                          "nfs4",
                          "vers=4.1,addr=192.0.2.1,clientaddr=192.0.2.2",
                          { "kernel/net/sunrpc/sunrpc.ko", "kernel/fs/nfs_common/grace.ko",
                            "kernel/fs/lockd/lockd.ko", "kernel/fs/netfs/netfs.ko",
                            "kernel/fs/fscache/fscache.ko", "kernel/fs/nfs/nfs.ko",
                            "kernel/net/dns_resolver/dns_resolver.ko", "kernel/fs/nfs/nfsv4.ko" },
                          Outcome::exact,
                          Outcome::exact,
                          "-rw-r--r--",
                          all_three,
                          true,
                          "",
                          HostReader::server,
                          Source::nfs_ganesha },
        KernelFilesystem{ "jfs",
                          { "mkfs.jfs", "-q" },
                          "jfs",
                          "",
                          {},
                          Outcome::exact,
                          Outcome::exact,
                          "-rw-r--r--" },
        KernelFilesystem{ "reiserfs",
                          { "mkfs.reiserfs", "-q", "-f" },
                          "reiserfs",
                          "",
                          {},
                          Outcome::exact,
                          Outcome::exact,
                          "-rw-r--r--" }),
    harness::CaseName ());

INSTANTIATE_TEST_SUITE_P (
    KernelDrivers, InOwnKernel,
    testing::Values (
        // exFAT keeps no owners, as FAT.
        KernelFilesystem{ "exfat",
                          { "mkfs.exfat" },
                          "exfat",
                          "",
                          {},
                          Outcome::exact,
                          Outcome::every_refused,
                          "-rwxr-xr-x",
                          all_three,
                          true,
                          "64M",
                          HostReader::none },
        KernelFilesystem{ "exfat_owned_by_nobody",
                          { "mkfs.exfat" },
                          "exfat",
                          "uid=65534,gid=65534",
                          {},
                          Outcome::exact,
                          Outcome::exact,
                          "-rwxr-xr-x",
                          all_three,
                          true,
                          "64M",
                          HostReader::none },
        // A volume fresh from mkntfs has no room to extend its MFT, and ntfs3 refuses every
        // create on it; ntfs-3g grows it as it writes a first file.
        KernelFilesystem{ "ntfs3",
                          { "sh", "-c", "mkntfs -F -Q \"$0\" && ntfscp -f \"$0\" /dev/null seed" },
                          "ntfs3",
                          "",
                          {},
                          Outcome::exact,
                          Outcome::exact,
                          "-rw-r--r--",
                          all_three,
                          true,
                          "64M",
                          HostReader::ntfsprogs }),
    harness::CaseName ());

} // namespace
