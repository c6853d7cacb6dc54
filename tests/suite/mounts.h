// SPDX-License-Identifier: MIT
// Real filesystems for the program to run on, each made and mounted for one test and gone after
// it, whatever the test found: its mount, its loop device and any daemon it needed.
#pragma once

#include "harness.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mounts
{
namespace kinds
{
struct Making;
struct Kind;
}

// This machine cannot make the filesystem asked for: the test is skipped with this reason.
struct Unavailable : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// A network namespace of the test's own, removed when it goes.  A daemon started through
// `nsenter --net=PATH` listens there, out of reach of every process of this machine's but
// those started so.  Throws Unavailable where there is no ip(8) or no root.
class NetworkNamespace
{
public:
  NetworkNamespace ();
  ~NetworkNamespace ();
  NetworkNamespace (const NetworkNamespace &) = delete;
  NetworkNamespace &operator= (const NetworkNamespace &) = delete;

  // `address` on its loopback device, or, given a name, on a new TAP device of that name, a
  // network of 256 addresses that a User-Mode Linux run in the namespace can join.
  void add_address (const std::string &address, const std::string &tap = "");

  // For nsenter --net=.
  std::string
  path () const
  {
    return "/run/netns/" + name_;
  }

private:
  std::string name_;
};

// Stops a daemon by the number in its pid file: SIGTERM, and SIGKILL where it has not gone
// within 5 seconds.
void stop_service (const std::string &pid_file);

// A mounted filesystem and everything made for it: unmounted and removed when it goes.
class Mount
{
public:
  Mount () = default;
  ~Mount ();
  Mount (const Mount &) = delete;
  Mount &operator= (const Mount &) = delete;

  // A folder on the filesystem, owned by root and open to all, for the program to run in; or,
  // on a read-only filesystem, one that was made in its image.
  const std::string &
  folder () const
  {
    return folder_;
  }

  // For a view of another folder (bindfs), that folder's path to the run folder, or "".
  const std::string &
  source_folder () const
  {
    return source_folder_;
  }

  // The type of the filesystem the folder is on, as the system's mount table says.
  std::string type () const;

  // Mounts it again with other options, such as "ro".
  void remount (const std::string &options);

  // Unmounts it and mounts it again as it was first mounted: what is then seen is what the
  // filesystem holds, not what a cache of the running mount said.
  void cycle ();

  // Mounts the same filesystem a second time, on a point of its own, as a second client of its
  // server would (unmounted when the Mount goes).  Gives the run folder as that mount shows it.
  std::string mount_beside ();

private:
  friend std::unique_ptr<Mount> make (const std::string &kind, const std::string &options);
  friend struct kinds::Making;

  static std::unique_ptr<Mount> make_alone (const kinds::Kind &found, const std::string &options);
  // The command that mounts it, on another point.
  std::vector<std::string> mount_argv_at (const std::string &point) const;
  void mount ();
  void unmount ();
  void hold_loop_device ();

  harness::ScratchDir scratch_;
  std::string kind_;
  std::vector<std::string> mount_argv_; // the command that mounts it
  std::string point_;                   // where it is mounted
  std::string mount_point_;             // point_ while it is mounted, else empty
  std::string second_point_;            // where mount_beside() mounted it, or empty
  std::string loop_device_;             // a loop device of its own, or empty
  int loop_made_ = -1;                  // the number of a loop device made for it, or -1
  int loop_held_ = -1;                  // a descriptor of the loop device, or -1
  unsigned needs_ = 0;                  // what its kind needs (kinds::Needs)
  // The pid files of the daemons of its own, in the order they were started.
  std::vector<std::string> service_pid_files_;
  std::unique_ptr<NetworkNamespace> network_namespace_; // one of its own, or none
  std::string folder_;
  std::string source_folder_;
};

// Makes and mounts a filesystem of one kind (the tables of mount_kinds.h):
//   "ext2", "ext3", "ext4", "xfs", "btrfs": a fresh sparse image of 320 MiB on a loop device;
//   "ext4_partition": the same, on the partition of a partitioned image (major number 259);
//   "ext4_loop300": the same, on a loop device of minor number 300 or the first free one past;
//   "tmpfs": a tmpfs mounted with `options` (for example "size=64k");
//   "overlay": an overlay of a lower, an upper and a work folder, the run folder in the lower;
//   "fuse": a bindfs mount of a folder;
//   "ntfs", "exfat": a 64 MiB image on a loop device, through ntfs-3g and exfat-fuse;
//   "fat32", "fat16": an image made by mkfs.vfat, through fusefat;
//   "gocryptfs", "encfs", "encfs_public": an encrypted folder, with a password of the test's;
//   "sshfs", "sshfs_no_cache": a folder of this machine through an sshd of the test's own on
//     127.0.0.1, with its own host and user keys;
//   "rclone", "rclone_no_cache": `rclone mount` of a local folder, with a cache for writes or
//     none;
//   "smbnetfs", "rclone_smb": a share of a Samba server of the test's own on 127.0.0.1;
//   "moosefs": a MooseFS master and chunkserver of the test's own on an address of a network
//     namespace of its own;
//   "cephfs": a Ceph monitor, object storage daemon and metadata server of the test's own on
//     an address of a network namespace of its own, through ceph-fuse;
//   (the servers of these two, some 15 seconds in the making, are made by the first make() of
//   a process and serve every later one, each a client with a run folder of its own, until the
//   process ends: a test program given several of their cases makes them once;)
//   "glusterfs": a GlusterFS brick server of the test's own on 127.0.0.1;
//   "webdav": a folder served by Apache's mod_dav of the test's own on 127.0.0.1, through
//     davfs2 (source_folder() is the server's run folder);
//   "mergerfs", "unionfs": a union of two branch folders;
//   "fuse_zip", "archivemount": a zip and a tar file;
//   "squashfs", "erofs", "squashfuse": read-only images with a run folder in them.
// Every FUSE mount lets other users in (allow_other).  Throws Unavailable where root, a tool,
// /dev/fuse, a loop device or the kernel's support is missing.
std::unique_ptr<Mount> make (const std::string &kind, const std::string &options = "");

} // namespace mounts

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

namespace mounts
{

} // namespace mounts
