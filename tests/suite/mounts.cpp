// SPDX-License-Identifier: MIT
#include "mounts.h"

#include <fstream>
#include <sstream>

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

void
must (const std::vector<std::string> &argv)
{
  const harness::Outcome outcome = harness::run (argv, "/");
  if (outcome.exit_code != 0)
    {
      std::string command;
      for (const auto &arg : argv)
        command += arg + " ";
      throw std::runtime_error (command + "failed: " + outcome.out + outcome.err);
    }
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
make_folder (const std::string &path)
{
  if (mkdir (path.c_str (), 0755) != 0)
    throw std::runtime_error ("cannot make " + path);
}

} // namespace

Mount::~Mount ()
{
  // A lazy unmount as the last resort, so that nothing stays mounted after the suite.
  if (!mount_point_.empty () && harness::run ({ "umount", mount_point_ }, "/").exit_code != 0)
    harness::run ({ "umount", "-l", mount_point_ }, "/");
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

std::unique_ptr<Mount>
make (const std::string &kind, const std::string &options)
{
  if (geteuid () != 0)
    throw Unavailable ("mounting a " + kind + " filesystem needs root");
  const std::string mount_tool = need_tool ("mount");
  need_tool ("umount");

  auto made = std::make_unique<Mount> ();
  const harness::ScratchDir &scratch = made->scratch_;
  const std::string point = scratch / "mnt";
  make_folder (point);
  std::string folder = point + "/run";

  const auto mount = [&] (std::vector<std::string> argv) {
    argv.push_back (point);
    try
      {
        must (argv);
      }
    catch (const std::runtime_error &)
      {
        if (!kernel_knows (kind))
          throw Unavailable ("this kernel has no " + kind + " filesystem");
        throw;
      }
    made->mount_point_ = point;
  };

  if (kind == "ext4" || kind == "xfs" || kind == "btrfs")
    {
      const std::string mkfs = need_tool ("mkfs." + kind);
      const std::string image = scratch / "image";
      must ({ "truncate", "-s", "320M", image });
      // Each mkfs is told to write over whatever it finds: the image is always new.
      must ({ mkfs, kind == "ext4" ? "-F" : "-f", "-q", image });
      mount ({ mount_tool, "-o", "loop", "-t", kind, image });
      make_folder (folder);
    }
  else if (kind == "tmpfs")
    {
      mount ({ mount_tool, "-t", "tmpfs", "-o", options.empty () ? "size=16m" : options, "tmpfs" });
      make_folder (folder);
    }
  else if (kind == "overlay")
    {
      const std::string lower = scratch / "lower";
      const std::string upper = scratch / "upper";
      const std::string work = scratch / "work";
      make_folder (lower);
      make_folder (upper);
      make_folder (work);
      // The run folder is in the lower layer, so the first file made in it copies the folder up.
      make_folder (lower + "/run");
      mount ({ mount_tool, "-t", "overlay", "overlay", "-o",
               "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work });
    }
  else if (kind == "fuse")
    {
      const std::string bindfs = need_tool ("bindfs");
      if (access ("/dev/fuse", R_OK | W_OK) != 0)
        throw Unavailable ("there is no usable /dev/fuse");
      const std::string source = scratch / "source";
      make_folder (source);
      make_folder (source + "/run");
      mount ({ bindfs, source });
    }
  else
    throw std::invalid_argument ("no such kind of filesystem: " + kind);

  made->folder_ = folder;
  return made;
}

} // namespace mounts
