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
    { "tmpfs", kernel, tmpfs },
    { "overlay", kernel, overlay },
    { "squashfs", loop | kernel, read_only_on_loop },
    { "erofs", loop | kernel, read_only_on_loop },
  };
  return table;
}

} // namespace mounts::kinds
