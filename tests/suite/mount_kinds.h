// SPDX-License-Identifier: MIT
// The kinds of filesystem that mounts::make() knows: each a small entry of a table, one table a
// family (mounts_block.cpp: images and the kernel's own; mounts_fuse.cpp: FUSE filesystems of
// local storage; mounts_network.cpp: network filesystems, with servers of the test's own).  An
// entry says what the kind needs of this machine and how it is made; the Mount it is made into
// takes down what the making left with it (the mount, a loop device, the services it started).
#pragma once

#include "mounts.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace mounts::kinds
{

// What a kind needs beyond root, mount(8) and the tools its making asks for: /dev/fuse, loop
// devices, or the kernel's own driver of the kind's name (a mount that fails where
// /proc/filesystems lacks it is unavailable here, not a failure).
enum Needs : unsigned
{
  nothing = 0,
  fuse = 1,
  loop = 2,
  kernel = 4,
  patience = 8, // its servers make each test wait some 15 seconds (WIN32_TEST_LONG_ROWS)
  // Its servers are started once a process, and every mount of the kind is their client.
  served_once = 16,
};

// What a kind's making is given, and what it leaves for make() and the Mount.
struct Making
{
  Mount &made;
  const harness::ScratchDir &scratch;
  const std::string &kind;
  const std::string &options;      // make()'s options, for a kind that takes some
  std::string point;               // the mount point, made
  std::string image;               // a path in the scratch folder for an image, not made
  std::string source;              // a path in the scratch folder for a source folder, not made
  std::vector<std::string> argv{}; // the mount command; the point goes last where it is not in it
  bool writable = true;            // false: the run folder was made in the image beforehand
  bool folder_in_source = false;   // the run folder was made in the source, which is mounted
  std::string run_in{};            // the folder under the point that holds the run folder

  // A loop device of the Mount's own on the image: the first free one; or one whose partitions
  // Linux makes devices of their own (losetup -P), in the major number 259 of its extended
  // range; or one made for the Mount, with a minor number past 255 (removed with it).
  enum class Loop
  {
    first_free,
    with_partitions,
    numbered_past_255,
  };
  std::string loop_device (Loop loop = Loop::first_free);
  // A daemon of the test's own: `argv` starts it, and it writes its process number into
  // `pid_file`; it is stopped by that number when the Mount goes, after the unmount.
  void start_service (const std::vector<std::string> &argv, const std::string &pid_file);
  // A network namespace of the Mount's own, removed when it goes, whose loopback device also
  // has `address`: a daemon started through `nsenter --net=PATH` listens there, out of reach of
  // every process of this machine's but those started so.  Gives PATH.
  std::string network_namespace (const std::string &address);
  // The run folder is `folder`/run of the source, as the mount shows it (Mount::source_folder).
  void view_of (const std::string &folder);
};

struct Kind
{
  const char *name;
  unsigned needs;
  void (*make) (Making &);
};
using Table = std::vector<Kind>;

const Table &block_kinds ();
const Table &fuse_kinds ();
const Table &network_kinds ();

// For the makings: the path of a tool (unavailable where it is not installed), a command run
// from / that must succeed (its output), a folder made with exactly `mode`, a free TCP port
// on 127.0.0.1 and a wait for a server to listen on one, and the FUSE option that lets other
// users than root into a mount.
std::string need_tool (const std::string &tool);
std::string must (const std::vector<std::string> &argv);
// What a run of `argv` printed, where it succeeded; else it throws as `must` does.
std::string succeeded (const std::vector<std::string> &argv, const harness::Outcome &outcome);
// What a command printed as its one line, without the newline.
std::string line_of (std::string printed);
void make_folder (const std::string &path, mode_t mode = 0755);
int free_port ();
// Waits up to 10 seconds for a server to take connections on `port` of 127.0.0.1.
void wait_for_port (int port);
extern const std::string others_allowed;

// A read-only image (`format` squashfs or erofs) of a source folder that holds the run folder.
void make_read_only_image (Making &making, const std::string &format);

// `rclone mount` of `remote`, with a cache folder of the making's and the given cache mode,
// and the options of the remote's backend after the rest.
void rclone_mount (Making &making, const std::string &remote, const std::string &cache_mode,
                   const std::vector<std::string> &backend_options = {});

} // namespace mounts::kinds
