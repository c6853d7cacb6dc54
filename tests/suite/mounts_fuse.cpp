// SPDX-License-Identifier: MIT
// FUSE filesystems of local storage: a view of a folder, Windows media, encrypted folders,
// rclone, unions, archives, a read-only image.  Every one lets other users in (allow_other).
#include "mount_kinds.h"

namespace mounts::kinds
{
namespace
{

void
bindfs (Making &making)
{
  make_folder (making.source);
  making.view_of (making.source);
  making.argv = { need_tool ("bindfs"), making.source };
}

// exfat-fuse needs a block device; ntfs-3g takes one too, as fuseblk.
void
windows_medium (Making &making)
{
  const bool ntfs = making.kind == "ntfs";
  const std::string mkfs = need_tool (ntfs ? "mkntfs" : "mkfs.exfat");
  const std::string fuse_mount = need_tool (ntfs ? "ntfs-3g" : "mount.exfat-fuse");
  must ({ "truncate", "-s", "64M", making.image });
  if (ntfs)
    must ({ mkfs, "-F", "-Q", "-q", making.image });
  else
    must ({ mkfs, making.image });
  making.argv = { fuse_mount, "-o", others_allowed, making.loop_device () };
}

void
fat (Making &making)
{
  const std::string mkfs = need_tool ("mkfs.vfat");
  const std::string fusefat = need_tool ("fusefat");
  must ({ "truncate", "-s", "64M", making.image });
  must ({ mkfs, "-F", making.kind.substr (3), making.image });
  making.argv = { fusefat, "-o", "rw+," + others_allowed, making.image };
}

// An encrypted folder, with a password of the test's.
void
encrypted (Making &making)
{
  const std::string password = making.scratch / "password";
  harness::write_file (password, "the test's own password\n");
  make_folder (making.source);
  if (making.kind == "gocryptfs")
    {
      const std::string gocryptfs = need_tool ("gocryptfs");
      must ({ gocryptfs, "-q", "-init", "-passfile", password, making.source });
      making.argv = { gocryptfs, "-q", "-allow_other", "-passfile", password, making.source };
      return;
    }
  making.argv = { need_tool ("encfs"), "--standard", "--extpass=cat " + password };
  if (making.kind == "encfs_public")
    making.argv.emplace_back ("--public");
  // encfs takes the FUSE options after the mount point.
  making.argv.insert (making.argv.end (),
                      { making.source, making.point, "--", "-o", others_allowed });
}

// `rclone mount` of a local folder (a remote of rclone's without configuration), with a cache
// for writes or none.
void
rclone (Making &making)
{
  make_folder (making.source);
  rclone_mount (making, making.source, making.kind == "rclone" ? "writes" : "off");
}

// A union of two branch folders.  mergerfs refuses to create in a branch with less than 4 GiB
// free, unless told otherwise: the row must not depend on the disk the suite runs on.
void
union_of_two (Making &making)
{
  const std::string first = making.scratch / "branch1";
  const std::string second = making.scratch / "branch2";
  make_folder (first);
  make_folder (second);
  if (making.kind == "mergerfs")
    making.argv = { need_tool ("mergerfs"), "-o", "minfreespace=0," + others_allowed,
                    first + ":" + second };
  else
    making.argv
        = { need_tool ("unionfs"), "-o", "cow," + others_allowed, first + "=RW:" + second + "=RO" };
}

void
archive (Making &making)
{
  if (making.kind == "fuse_zip")
    {
      // fuse-zip makes the archive when it is unmounted.
      making.argv
          = { need_tool ("fuse-zip"), "-o", others_allowed, making.scratch / "archive.zip" };
      return;
    }
  const std::string tar = making.scratch / "archive.tar";
  must ({ need_tool ("tar"), "-cf", tar, "--files-from", "/dev/null" });
  making.argv = { need_tool ("archivemount"), "-o", others_allowed, tar };
}

void
squashfuse (Making &making)
{
  make_read_only_image (making, "squashfs");
  making.argv = { need_tool ("squashfuse"), "-o", others_allowed, making.image };
}

} // namespace

void
rclone_mount (Making &making, const std::string &remote, const std::string &cache_mode,
              const std::vector<std::string> &backend_options)
{
  const std::string cache = making.scratch / "cache";
  make_folder (cache);
  making.argv = { need_tool ("rclone"), "mount",         remote,    "--vfs-cache-mode",
                  cache_mode,           "--cache-dir",   cache,     "--config",
                  "/dev/null",          "--allow-other", "--daemon" };
  making.argv.insert (making.argv.end (), backend_options.begin (), backend_options.end ());
}

const Table &
fuse_kinds ()
{
  static const Table table = {
    { "fuse", fuse, bindfs },
    { "ntfs", fuse | loop, windows_medium },
    { "exfat", fuse | loop, windows_medium },
    { "fat32", fuse, fat },
    { "fat16", fuse, fat },
    { "gocryptfs", fuse, encrypted },
    { "encfs", fuse, encrypted },
    { "encfs_public", fuse, encrypted },
    { "rclone", fuse, rclone },
    { "rclone_no_cache", fuse, rclone },
    { "mergerfs", fuse, union_of_two },
    { "unionfs", fuse, union_of_two },
    { "fuse_zip", fuse, archive },
    { "archivemount", fuse, archive },
    { "squashfuse", fuse, squashfuse },
  };
  return table;
}

} // namespace mounts::kinds
