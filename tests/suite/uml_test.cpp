// SPDX-License-Identifier: MIT
// The program on filesystems through the kernel's own drivers, where this machine's kernel has
// none (FAT as a USB stick meets it, and others): in User-Mode Linux, a Linux kernel run as an
// ordinary process, with this machine's / as its read-only root (hostfs), an image made here
// as its disk, its drivers loaded as modules, and a folder of the test's mounted writable for
// what the runs give.  One boot a row: the runs as root and as nobody, a run whose removals are
// made to do nothing, on the first FAT row eight runs at once each in a folder of its own, and
// then, after an unmount and a mount again, what the filesystem holds.
#include "harness.h"
#include "report.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Sizes = std::map<std::string, long long>;

namespace
{

enum class Outcome
{
  exact,         // the report of a system whose file functions work
  every_refused, // the four error lines, "Permission denied": the folder is not this user's
};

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
  Sizes truth = { { "closed_write_test.txt", 2 }, { "fstat.dat", 512 }, { "stat_fstat.dat", 256 } };
  bool eight_at_once = false; // also eight runs at once, each in a folder of its own
};

const Strings fat_modules = { "kernel/fs/nls/nls_cp437.ko", "kernel/fs/nls/nls_iso8859-1.ko",
                              "kernel/fs/fat/fat.ko", "kernel/fs/fat/vfat.ko" };

// The kernel of Debian's user-mode-linux and the folder of its modules, or why there is none.
struct Kernel
{
  std::string program;
  std::string modules;
  std::string unavailable;
};

Kernel
uml_kernel ()
{
  Kernel kernel;
  kernel.program = harness::find_on_path ("linux.uml");
  const fs::path modules = "/usr/lib/uml/modules";
  std::error_code none;
  if (kernel.program.empty ())
    kernel.unavailable = "there is no linux.uml (Debian's user-mode-linux)";
  else if (harness::find_on_path ("busybox").empty ())
    kernel.unavailable = "there is no busybox to load the modules and end the kernel with";
  else
    for (const auto &entry : fs::directory_iterator (modules, none))
      kernel.modules = entry.path ();
  if (kernel.unavailable.empty () && kernel.modules.empty ())
    kernel.unavailable = "user-mode-linux has no modules in " + modules.string ();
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

class InUserModeLinux : public testing::TestWithParam<KernelFilesystem>
{
};

TEST_P (InUserModeLinux, VerdictsAgreeWithWhatTheDriverHolds)
{
#ifdef WIN32_TEST_SANITIZED
  GTEST_SKIP () << "AddressSanitizer's shadow memory is more than User-Mode Linux can map";
#endif
  const KernelFilesystem &row = GetParam ();
  const Kernel kernel = uml_kernel ();
  if (!kernel.unavailable.empty ())
    GTEST_SKIP () << kernel.unavailable;
  for (const auto &module : row.modules)
    if (!fs::exists (kernel.modules + "/" + module))
      GTEST_SKIP () << "user-mode-linux has no " << module;
  const std::string mkfs = harness::find_on_path (row.mkfs.front ());
  if (mkfs.empty ())
    GTEST_SKIP () << row.mkfs.front () << " is not installed";

  harness::ScratchDir scratch;
  const std::string image = scratch / "image";
  const std::string results = scratch / "results";
  const std::string point = scratch / "mnt";
  fs::create_directory (results);
  fs::create_directory (point);
  const std::string program = harness::program_in (scratch);
  ASSERT_EQ (harness::run ({ "truncate", "-s", "64M", image }, "/").exit_code, 0);
  Strings make = row.mkfs;
  make.front () = mkfs;
  make.push_back (image);
  const harness::Outcome made = harness::run (make, "/");
  ASSERT_EQ (made.exit_code, 0) << made.out << made.err;
  std::string modules;
  for (const auto &module : row.modules)
    modules += (modules.empty () ? "" : ",") + kernel.modules + "/" + module;

  // The words the kernel does not know itself go to its first process, as its environment.
  const harness::Outcome booted = harness::run (
      { kernel.program, "root=/dev/root", "rootfstype=hostfs", "rootflags=/", "ro",
        std::string ("init=") + UML_INIT, "ubd0=" + image, "con0=fd:0,fd:1", "con=null",
        "w32_results=" + results, "w32_point=" + point, "w32_program=" + program,
        std::string ("w32_type=") + row.type, std::string ("w32_options=") + row.options,
        "w32_modules=" + modules, std::string ("w32_at_once=") + (row.eight_at_once ? "8" : "0") },
      scratch.path (), harness::Channel::pipes, {}, std::chrono::minutes (5));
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
}

INSTANTIATE_TEST_SUITE_P (
    KernelDrivers, InUserModeLinux,
    testing::Values (
        // The kernel's FAT driver keeps no owners: the files are root's unless the mount says
        // otherwise, and nobody may not write in a folder of root's.
        KernelFilesystem{
            "vfat_fat32",
            { "mkfs.vfat", "-F", "32" },
            "vfat",
            "",
            fat_modules,
            Outcome::exact,
            Outcome::every_refused,
            "-rwxr-xr-x",
            { { "closed_write_test.txt", 2 }, { "fstat.dat", 512 }, { "stat_fstat.dat", 256 } },
            true },
        KernelFilesystem{ "vfat_fat16",
                          { "mkfs.vfat", "-F", "16" },
                          "vfat",
                          "",
                          fat_modules,
                          Outcome::exact,
                          Outcome::every_refused,
                          "-rwxr-xr-x" },
        KernelFilesystem{ "vfat_owned_by_nobody",
                          { "mkfs.vfat", "-F", "32" },
                          "vfat",
                          "uid=65534,gid=65534",
                          fat_modules,
                          Outcome::exact,
                          Outcome::exact,
                          "-rwxr-xr-x" },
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
            { { "closed_w.txt", 2 }, { "fstat.dat", 512 }, { "stat_fst.dat", 256 } } },
        KernelFilesystem{ "minix",
                          { "mkfs.minix", "-3" },
                          "minix",
                          "",
                          { "kernel/fs/minix/minix.ko" },
                          Outcome::exact,
                          Outcome::exact,
                          "-rw-r--r--" }),
    harness::CaseName ());

} // namespace
