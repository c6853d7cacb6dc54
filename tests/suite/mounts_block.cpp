// SPDX-License-Identifier: MIT
// Filesystems of the kernel's own: images on loop devices, tmpfs, overlay, read-only images.
#include "mount_kinds.h"

namespace mounts::kinds
{

void
make_read_only_image (Making &making, const std::string &format)
{
  make_folder (making.source);
  make_folder (making.source + "/run", 0777);
  making.writable = false;
  if (format == "erofs")
    must ({ need_tool ("mkfs.erofs"), making.image, making.source });
  else
    must ({ need_tool ("mksquashfs"), making.source, making.image, "-quiet", "-noappend" });
}

namespace
{

// A fresh sparse image of 320 MiB, made by the kind's mkfs.
void
image_on_loop (Making &making)
{
  const std::string mkfs = need_tool ("mkfs." + making.kind);
  must ({ "truncate", "-s", "320M", making.image });
  // Each mkfs is told to write over whatever it finds: the image is always new.
  must ({ mkfs, making.kind.rfind ("ext", 0) == 0 ? "-F" : "-f", "-q", making.image });
  making.argv = { need_tool ("mount"), "-o", "loop", "-t", making.kind, making.image };
}

// ext4 on a device of its own, made ready by `device` (from the image).
void
ext4_on (Making &making, const std::string &device)
{
  must ({ need_tool ("mkfs.ext4"), "-F", "-q", device });
  making.argv = { need_tool ("mount"), "-t", "ext4", device };
}

// A partition of the image, from 1 MiB to the end, on a loop device whose partitions are
// devices of their own: their major number, 259, is past 255, as an NVMe disk's partitions'
// is.  The partition is told to the kernel itself (addpart), which needs no partition table
// nor the kernel's parser of one.
void
ext4_on_partition (Making &making)
{
  const std::string addpart = need_tool ("addpart");
  must ({ "truncate", "-s", "320M", making.image });
  const std::string device = making.loop_device (Making::Loop::with_partitions);
  must ({ addpart, device, "1", "2048", std::to_string (320 * 2048 - 2048) });
  ext4_on (making, device + "p1");
}

// A loop device made for it, of minor number 300 or the first free one past: past 255 too.
void
ext4_on_loop_past_255 (Making &making)
{
  must ({ "truncate", "-s", "320M", making.image });
  ext4_on (making, making.loop_device (Making::Loop::numbered_past_255));
}

void
tmpfs (Making &making)
{
  making.argv = { need_tool ("mount"),
                  "-t",
                  "tmpfs",
                  "-o",
                  making.options.empty () ? "size=16m" : making.options,
                  "tmpfs" };
}

// The run folder is in the lower layer, so the first file made in it copies the folder up.
void
overlay (Making &making)
{
  const std::string lower = making.scratch / "lower";
  const std::string upper = making.scratch / "upper";
  const std::string work = making.scratch / "work";
  make_folder (lower);
  make_folder (upper);
  make_folder (work);
  make_folder (lower + "/run", 0777);
  making.folder_in_source = true;
  making.argv = {
    need_tool ("mount"), "-t", "overlay",
    "overlay",           "-o", "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work
  };
}

void
read_only_on_loop (Making &making)
{
  make_read_only_image (making, making.kind);
  making.argv = { need_tool ("mount"), "-o", "loop,ro", "-t", making.kind, making.image };
}

} // namespace

const Table &
block_kinds ()
{
  static const Table table = {
    { "ext2", loop | kernel, image_on_loop },
    { "ext3", loop | kernel, image_on_loop },
    { "ext4", loop | kernel, image_on_loop },
    { "xfs", loop | kernel, image_on_loop },
    { "btrfs", loop | kernel, image_on_loop },
    { "ext4_partition", loop | kernel, ext4_on_partition },
    { "ext4_loop300", loop | kernel, ext4_on_loop_past_255 },
    { "tmpfs", kernel, tmpfs },
    { "overlay", kernel, overlay },
    { "squashfs", loop | kernel, read_only_on_loop },
    { "erofs", loop | kernel, read_only_on_loop },
  };
  return table;
}

} // namespace mounts::kinds
