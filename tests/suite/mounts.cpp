// SPDX-License-Identifier: MIT
#include "mounts.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mounts
{
namespace
{

std::string
need_tool (const std::string &tool)
{
  std::string path = harness::find_on_path (tool);
  if (path.empty ())
    throw Unavailable (tool + " is not installed");
  return path;
}

std::string
command_line (const std::vector<std::string> &argv)
{
  std::string command;
  for (const auto &arg : argv)
    command += arg + " ";
  return command;
}

// Runs a command from /, and gives what it printed, or throws with it where it failed.
std::string
must (const std::vector<std::string> &argv)
{
  const harness::Outcome outcome = harness::run (argv, "/");
  if (outcome.exit_code != 0)
    throw std::runtime_error (command_line (argv) + "failed: " + outcome.out + outcome.err);
  return outcome.out;
}

bool
kernel_knows (const std::string &type)
{
  std::ifstream filesystems ("/proc/filesystems");
  std::string line;
  while (std::getline (filesystems, line))
    if (line.size () > type.size ()
        && line.compare (line.size () - type.size (), type.size (), type) == 0
        && line[line.size () - type.size () - 1] == '\t')
      return true;
  return false;
}

void
make_folder (const std::string &path, mode_t mode = 0755)
{
  if (mkdir (path.c_str (), mode) != 0)
    throw std::runtime_error ("cannot make " + path);
  // After mkdir, since the suite's umask would take bits off; FAT keeps no modes to change.
  (void)chmod (path.c_str (), mode);
}

bool
is_mount_point (const std::string &path)
{
  return harness::run ({ "mountpoint", "-q", path }, "/").exit_code == 0;
}

// A TCP port on 127.0.0.1 that nothing listens on now.
int
free_port ()
{
  const int probe = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
  auto *generic = reinterpret_cast<struct sockaddr *> (&address);
  if (probe < 0 || bind (probe, generic, sizeof address) != 0
      || getsockname (probe, generic, &length) != 0)
    throw std::runtime_error ("cannot find a free port on 127.0.0.1");
  close (probe);
  return ntohs (address.sin_port);
}

// The FUSE option that lets users other than root into a mount that root made.
const std::string others_allowed = "allow_other";

} // namespace

void
Mount::mount ()
{
  // Loop devices are taken by every mount of this suite at once: one taken from under a mount
  // is tried again.
  for (int attempt = 1;; ++attempt)
    try
      {
        must (mount_argv_);
        break;
      }
    catch (const std::runtime_error &)
      {
        static const std::vector<std::string> in_kernel
            = { "ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "overlay", "squashfs", "erofs" };
        if (std::find (in_kernel.begin (), in_kernel.end (), kind_) != in_kernel.end ()
            && !kernel_knows (kind_))
          throw Unavailable ("this kernel has no " + kind_ + " filesystem");
        if (attempt == 3)
          throw;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
      }
  // A daemon that detaches before its mount is in place (rclone) is waited for.
  const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (20);
  while (!is_mount_point (point_))
    {
      if (std::chrono::steady_clock::now () > deadline)
        throw std::runtime_error (command_line (mount_argv_) + "made no mount");
      std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
  mount_point_ = point_;
}

void
Mount::unmount ()
{
  if (mount_point_.empty ())
    return;
  // A lazy unmount as the last resort, so that nothing stays mounted after the suite.
  if (harness::run ({ "umount", mount_point_ }, "/").exit_code != 0)
    harness::run ({ "umount", "-l", mount_point_ }, "/");
  mount_point_.clear ();
}

Mount::~Mount ()
{
  unmount ();
  if (!daemon_pid_file_.empty ())
    {
      std::ifstream pid_file (daemon_pid_file_);
      pid_t pid = 0;
      if (pid_file >> pid && pid > 0)
        kill (pid, SIGTERM);
    }
  if (!loop_device_.empty ())
    harness::run ({ "losetup", "-d", loop_device_ }, "/");
}

std::string
Mount::type () const
{
  const harness::Outcome outcome
      = harness::run ({ "findmnt", "-n", "-o", "FSTYPE", "--target", folder_ }, "/");
  std::string type = outcome.out;
  while (!type.empty () && type.back () == '\n')
    type.pop_back ();
  return type;
}

void
Mount::remount (const std::string &options)
{
  must ({ "mount", "-o", "remount," + options, mount_point_ });
}

void
Mount::cycle ()
{
  unmount ();
  // An archive's FUSE daemon writes the archive out after the unmount: wait until it has gone.
  const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (20);
  while (harness::run ({ "pgrep", "-f", "--", " " + point_ + "( |$)" }, "/").exit_code == 0
         && std::chrono::steady_clock::now () < deadline)
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
  mount ();
}

std::unique_ptr<Mount>
make (const std::string &kind, const std::string &options)
{
  if (geteuid () != 0)
    throw Unavailable ("mounting a " + kind + " filesystem needs root");
  const std::string mount_tool = need_tool ("mount");
  need_tool ("umount");
  need_tool ("mountpoint");

  auto made = std::make_unique<Mount> ();
  made->kind_ = kind;
  const harness::ScratchDir &scratch = made->scratch_;
  // Open to all on the way in, for runs as another user.
  chmod (scratch.path ().c_str (), 0755);
  const std::string point = scratch / "mnt";
  make_folder (point);
  const std::string image = scratch / "image";
  const std::string source = scratch / "source";
  bool writable = true;
  bool folder_in_source = false;
  std::vector<std::string> &argv = made->mount_argv_;

  const auto need_fuse = [] {
    if (access ("/dev/fuse", R_OK | W_OK) != 0)
      throw Unavailable ("there is no usable /dev/fuse");
  };
  const auto need_loop = [] {
    if (access ("/dev/loop-control", R_OK | W_OK) != 0)
      throw Unavailable ("there are no loop devices");
  };
  const auto loop_device = [&] {
    need_loop ();
    std::string device = must ({ need_tool ("losetup"), "--find", "--show", image });
    while (!device.empty () && device.back () == '\n')
      device.pop_back ();
    made->loop_device_ = device;
    return device;
  };

  if (kind == "ext2" || kind == "ext3" || kind == "ext4" || kind == "xfs" || kind == "btrfs")
    {
      const std::string mkfs = need_tool ("mkfs." + kind);
      need_loop ();
      must ({ "truncate", "-s", "320M", image });
      // Each mkfs is told to write over whatever it finds: the image is always new.
      must ({ mkfs, kind.rfind ("ext", 0) == 0 ? "-F" : "-f", "-q", image });
      argv = { mount_tool, "-o", "loop", "-t", kind, image };
    }
  else if (kind == "tmpfs")
    argv = { mount_tool, "-t", "tmpfs", "-o", options.empty () ? "size=16m" : options, "tmpfs" };
  else if (kind == "overlay")
    {
      const std::string lower = scratch / "lower";
      const std::string upper = scratch / "upper";
      const std::string work = scratch / "work";
      make_folder (lower);
      make_folder (upper);
      make_folder (work);
      // The run folder is in the lower layer, so the first file made in it copies the folder up.
      make_folder (lower + "/run", 0777);
      folder_in_source = true;
      argv = { mount_tool, "-t", "overlay",
               "overlay",  "-o", "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work };
    }
  else if (kind == "fuse")
    {
      need_fuse ();
      make_folder (source);
      make_folder (source + "/run", 0777);
      folder_in_source = true;
      made->source_folder_ = source + "/run";
      argv = { need_tool ("bindfs"), source };
    }
  else if (kind == "ntfs" || kind == "exfat")
    {
      const std::string mkfs = need_tool (kind == "ntfs" ? "mkntfs" : "mkfs.exfat");
      const std::string fuse_mount = need_tool (kind == "ntfs" ? "ntfs-3g" : "mount.exfat-fuse");
      need_fuse ();
      must ({ "truncate", "-s", "64M", image });
      if (kind == "ntfs")
        must ({ mkfs, "-F", "-Q", "-q", image });
      else
        must ({ mkfs, image });
      // exfat-fuse needs a block device; ntfs-3g takes one too, as fuseblk.
      argv = { fuse_mount, "-o", others_allowed, loop_device () };
    }
  else if (kind == "fat32" || kind == "fat16")
    {
      const std::string mkfs = need_tool ("mkfs.vfat");
      const std::string fusefat = need_tool ("fusefat");
      need_fuse ();
      must ({ "truncate", "-s", "64M", image });
      must ({ mkfs, "-F", kind.substr (3), image });
      argv = { fusefat, "-o", "rw+," + others_allowed, image };
    }
  else if (kind == "gocryptfs" || kind == "encfs" || kind == "encfs_public")
    {
      need_fuse ();
      const std::string password = scratch / "password";
      harness::write_file (password, "the test's own password\n");
      make_folder (source);
      if (kind == "gocryptfs")
        {
          const std::string gocryptfs = need_tool ("gocryptfs");
          must ({ gocryptfs, "-q", "-init", "-passfile", password, source });
          argv = { gocryptfs, "-q", "-allow_other", "-passfile", password, source };
        }
      else
        {
          argv = { need_tool ("encfs"), "--standard", "--extpass=cat " + password };
          if (kind == "encfs_public")
            argv.emplace_back ("--public");
          // encfs takes the FUSE options after the mount point.
          argv.insert (argv.end (), { source, point, "--", "-o", others_allowed });
        }
    }
  else if (kind == "sshfs" || kind == "sshfs_no_cache")
    {
      need_fuse ();
      const std::string sshd = need_tool ("sshd");
      const std::string ssh_keygen = need_tool ("ssh-keygen");
      const std::string sshfs = need_tool ("sshfs");
      const std::string keys = scratch / "keys";
      make_folder (keys, 0700);
      make_folder (source);
      for (const char *key : { "host", "user" })
        must ({ ssh_keygen, "-q", "-t", "ed25519", "-N", "", "-f", keys + "/" + key });
      harness::write_file (keys + "/authorized_keys", harness::read_file (keys + "/user.pub"));
      const std::string port = std::to_string (free_port ());
      const std::string config = keys + "/sshd_config";
      made->daemon_pid_file_ = keys + "/sshd.pid";
      harness::write_file (config, "ListenAddress 127.0.0.1\nPort " + port + "\nHostKey " + keys
                                       + "/host\nAuthorizedKeysFile " + keys
                                       + "/authorized_keys\nPidFile " + made->daemon_pid_file_
                                       + "\nPasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\nUsePAM no\n"
                                         "StrictModes no\nPermitRootLogin prohibit-password\n"
                                         "Subsystem sftp internal-sftp\n");
      // sshd's privilege separation needs its folder, which a machine without a running sshd
      // may lack.
      mkdir ("/run/sshd", 0755);
      must ({ sshd, "-f", config, "-E", keys + "/sshd.log" });
      std::string sshfs_options = others_allowed + ",port=" + port + ",IdentityFile=" + keys
                                  + "/user,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                                    "BatchMode=yes";
      if (kind == "sshfs_no_cache")
        sshfs_options += ",cache=no";
      argv = { sshfs, "-o", sshfs_options, "root@127.0.0.1:" + source };
    }
  else if (kind == "rclone" || kind == "rclone_no_cache")
    {
      need_fuse ();
      const std::string cache = scratch / "cache";
      make_folder (source);
      make_folder (cache);
      argv = { need_tool ("rclone"),
               "mount",
               source, // a local folder is a remote of rclone's without configuration
               "--vfs-cache-mode",
               kind == "rclone" ? "writes" : "off",
               "--cache-dir",
               cache,
               "--config",
               "/dev/null",
               "--allow-other",
               "--daemon" };
    }
  else if (kind == "mergerfs" || kind == "unionfs")
    {
      need_fuse ();
      const std::string first = scratch / "branch1";
      const std::string second = scratch / "branch2";
      make_folder (first);
      make_folder (second);
      // mergerfs refuses to create in a branch with less than 4 GiB free, unless told otherwise:
      // the row must not depend on the disk the suite runs on.
      if (kind == "mergerfs")
        argv = { need_tool ("mergerfs"), "-o", "minfreespace=0," + others_allowed,
                 first + ":" + second };
      else
        argv = { need_tool ("unionfs"), "-o", "cow," + others_allowed,
                 first + "=RW:" + second + "=RO" };
    }
  else if (kind == "fuse_zip" || kind == "archivemount")
    {
      need_fuse ();
      if (kind == "fuse_zip")
        // fuse-zip makes the archive when it is unmounted.
        argv = { need_tool ("fuse-zip"), "-o", others_allowed, scratch / "archive.zip" };
      else
        {
          const std::string tar = scratch / "archive.tar";
          must ({ need_tool ("tar"), "-cf", tar, "--files-from", "/dev/null" });
          argv = { need_tool ("archivemount"), "-o", others_allowed, tar };
        }
    }
  else if (kind == "squashfs" || kind == "erofs" || kind == "squashfuse")
    {
      make_folder (source);
      make_folder (source + "/run", 0777);
      writable = false;
      if (kind == "erofs")
        must ({ need_tool ("mkfs.erofs"), image, source });
      else
        must ({ need_tool ("mksquashfs"), source, image, "-quiet", "-noappend" });
      if (kind == "squashfuse")
        {
          need_fuse ();
          argv = { need_tool ("squashfuse"), "-o", others_allowed, image };
        }
      else
        {
          need_loop ();
          argv = { mount_tool, "-o", "loop,ro", "-t", kind, image };
        }
    }
  else
    throw std::invalid_argument ("no such kind of filesystem: " + kind);

  if (std::find (argv.begin (), argv.end (), point) == argv.end ())
    argv.push_back (point);
  made->point_ = point;
  made->mount ();
  made->folder_ = point + "/run";
  if (writable && !folder_in_source)
    make_folder (made->folder_, 0777);
  return made;
}

} // namespace mounts
