// SPDX-License-Identifier: MIT
// Real filesystems for the program to run on, each made and mounted for one test and gone after
// it, whatever the test found.
#pragma once

#include "harness.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mounts
{

// This machine cannot make the filesystem asked for: the test is skipped with this reason.
struct Unavailable : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// A mounted filesystem and everything made for it: unmounted and removed when it goes.
class Mount
{
public:
  Mount () = default;
  ~Mount ();
  Mount (const Mount &) = delete;
  Mount &operator= (const Mount &) = delete;

  // A folder on the filesystem, owned by root, for the program to run in.
  const std::string &
  folder () const
  {
    return folder_;
  }

  // The type of the filesystem the folder is on, as the system's mount table says.
  std::string type () const;

  // Mounts it again with other options, such as "ro".
  void remount (const std::string &options);

private:
  friend std::unique_ptr<Mount> make (const std::string &kind, const std::string &options);

  harness::ScratchDir scratch_;
  std::string mount_point_; // empty until the filesystem is mounted
  std::string folder_;
};

// Makes and mounts a filesystem of one kind:
//   "ext4", "xfs", "btrfs": a fresh sparse image of 320 MiB on a loop device;
//   "tmpfs": a tmpfs mounted with `options` (for example "size=64k");
//   "overlay": an overlay of a lower, an upper and a work folder, the run folder in the lower;
//   "fuse": a bindfs mount of a folder.
// Throws Unavailable where root, a tool or the kernel's support is missing.
std::unique_ptr<Mount> make (const std::string &kind, const std::string &options = "");

} // namespace mounts
