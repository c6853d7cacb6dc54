// SPDX-License-Identifier: MIT
#include "mounts.h"
#include "mount_kinds.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mounts
{
namespace kinds
{

std::string
need_tool (const std::string &tool)
{
  std::string path = harness::find_on_path (tool);
  if (path.empty ())
    throw Unavailable (tool + " is not installed");
  return path;
}

namespace
{

std::string
command_line (const std::vector<std::string> &argv)
{
  std::string command;
  for (const auto &arg : argv)
    command += arg + " ";
  return command;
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

bool
is_mount_point (const std::string &path)
{
  return harness::run ({ "mountpoint", "-q", path }, "/").exit_code == 0;
}

// A daemon that detaches before its mount is in place (rclone) is waited for.
void
wait_for_mount (const std::vector<std::string> &argv, const std::string &point)
{
  const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (20);
  while (!is_mount_point (point))
    {
      if (std::chrono::steady_clock::now () > deadline)
        throw std::runtime_error (command_line (argv) + "made no mount");
      std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

// A lazy unmount as the last resort, so that nothing stays mounted after the suite.
void
unmount_at (const std::string &point)
{
  if (harness::run ({ "umount", point }, "/").exit_code != 0)
    harness::run ({ "umount", "-l", point }, "/");
}

// A FUSE daemon goes some time after the unmount of its point: an archive's writes the archive
// out, a network client hands its files back to the servers, which must still be there.
void
wait_for_the_daemon_of (const std::string &point)
{
  const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (20);
  while (harness::run ({ "pgrep", "-f", "--", " " + point + "( |$)" }, "/").exit_code == 0
         && std::chrono::steady_clock::now () < deadline)
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
}

// Whether a process is there and not a zombie: a daemon that was stopped is gone, even where
// nothing has reaped it yet.
bool
running (pid_t pid)
{
  std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
  std::string line;
  if (!std::getline (stat, line))
    return false;
  const auto end_of_name = line.rfind (')');
  return end_of_name == std::string::npos || line.compare (end_of_name, 3, ") Z") != 0;
}

// The address of `port` on 127.0.0.1 (0: any free one), for bind() or connect().
struct Loopback
{
  struct sockaddr_in address = {};

  explicit Loopback (int port)
  {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons (static_cast<uint16_t> (port));
  }
  struct sockaddr *
  generic ()
  {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
    return reinterpret_cast<struct sockaddr *> (&address);
  }
};

// Whether a TCP connection to `server` is taken; where it is not, `error` says why.
bool
connects (Loopback &server, int &error)
{
  const int client = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected
      = client >= 0 && connect (client, server.generic (), sizeof server.address) == 0;
  error = errno;
  if (client >= 0)
    close (client);
  return connected;
}

const Kind *
find_kind (const std::string &name)
{
  for (const Table *table : { &block_kinds (), &fuse_kinds (), &network_kinds () })
    {
      const auto found = std::find_if (table->begin (), table->end (),
                                       [&] (const Kind &kind) { return name == kind.name; });
      if (found != table->end ())
        return &*found;
    }
  return nullptr;
}

} // namespace

std::string
succeeded (const std::vector<std::string> &argv, const harness::Outcome &outcome)
{
  if (outcome.exit_code != 0)
    throw std::runtime_error (command_line (argv) + "failed: " + outcome.out + outcome.err);
  return outcome.out;
}

// Runs a command from /, and gives what it printed, or throws with it where it failed.
std::string
must (const std::vector<std::string> &argv)
{
  return succeeded (argv, harness::run (argv, "/"));
}

void
make_folder (const std::string &path, mode_t mode)
{
  if (mkdir (path.c_str (), mode) != 0)
    throw std::runtime_error ("cannot make " + path);
  // After mkdir, since the suite's umask would take bits off; FAT keeps no modes to change.
  (void)chmod (path.c_str (), mode);
}

std::string
line_of (std::string printed)
{
  while (!printed.empty () && printed.back () == '\n')
    printed.pop_back ();
  return printed;
}

// A TCP port on 127.0.0.1 that nothing listens on now.  Throws Unavailable where the loopback
// network is down (a build machine's network namespace, say): a port can be bound there, but
// nothing connects to it.
int
free_port ()
{
  const int probe = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Loopback loopback (0);
  socklen_t length = sizeof loopback.address;
  auto *generic = loopback.generic ();
  if (probe < 0 || bind (probe, generic, sizeof loopback.address) != 0
      || getsockname (probe, generic, &length) != 0 || listen (probe, 1) != 0)
    throw std::runtime_error ("cannot find a free port on 127.0.0.1");
  int error = 0;
  const bool reached = connects (loopback, error);
  close (probe);
  if (!reached)
    throw Unavailable ("the loopback network is down here: 127.0.0.1 cannot be reached ("
                       + std::string (std::strerror (error)) + ")");
  return ntohs (loopback.address.sin_port);
}

void
wait_for_port (int port)
{
  const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (10);
  for (;;)
    {
      Loopback server (port);
      int error = 0;
      if (connects (server, error))
        return;
      if (std::chrono::steady_clock::now () > deadline)
        throw std::runtime_error ("nothing listens on port " + std::to_string (port));
      std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

const std::string others_allowed = "allow_other";

std::string
Making::loop_device (Loop loop)
{
  const std::string losetup = need_tool ("losetup");
  if (loop != Loop::numbered_past_255)
    {
      std::vector<std::string> setup = { losetup, "--find", "--show", image };
      if (loop == Loop::with_partitions)
        setup.insert (setup.begin () + 1, "--partscan");
      made.loop_device_ = line_of (must (setup));
      made.hold_loop_device ();
      return made.loop_device_;
    }
  // Made by number through the loop driver's control device; one there already may be in use.
  const int control = open ("/dev/loop-control", O_RDWR | O_CLOEXEC);
  int number = 300;
  while (control >= 0 && number < 1000 && ioctl (control, LOOP_CTL_ADD, number) < 0)
    ++number;
  if (control >= 0)
    close (control);
  if (control < 0 || number == 1000)
    throw Unavailable ("no loop device numbered past 255 can be made here");
  made.loop_made_ = number;
  made.loop_device_ = "/dev/loop" + std::to_string (number);
  must ({ losetup, made.loop_device_, image });
  made.hold_loop_device ();
  return made.loop_device_;
}

void
Making::start_service (const std::vector<std::string> &service_argv, const std::string &pid_file)
{
  // Registered first, so that a daemon that started but then failed is stopped too.
  made.service_pid_files_.push_back (pid_file);
  must (service_argv);
}

std::string
Making::network_namespace (const std::string &address)
{
  made.network_namespace_ = std::make_unique<NetworkNamespace> ();
  made.network_namespace_->add_address (address);
  return made.network_namespace_->path ();
}

void
Making::view_of (const std::string &folder)
{
  make_folder (folder + "/run", 0777);
  folder_in_source = true;
  made.source_folder_ = folder + "/run";
}

} // namespace kinds

using kinds::must;

// The loop device is set to clear itself once its last holder lets it go, and this process
// holds it until the Mount goes: a test killed before then (its mount and daemons go with its
// namespaces) leaves no device bound to its image.
void
Mount::hold_loop_device ()
{
  loop_held_ = open (loop_device_.c_str (), O_RDONLY | O_CLOEXEC);
  struct loop_info64 info = {};
  if (loop_held_ < 0 || ioctl (loop_held_, LOOP_GET_STATUS64, &info) != 0)
    throw std::runtime_error ("cannot hold " + loop_device_);
  info.lo_flags |= LO_FLAGS_AUTOCLEAR;
  if (ioctl (loop_held_, LOOP_SET_STATUS64, &info) != 0)
    throw std::runtime_error ("cannot set " + loop_device_ + " to clear itself");
}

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
        // The kind's filesystem is the start of its name ("ext4_partition": ext4).
        const std::string filesystem = kind_.substr (0, kind_.find ('_'));
        if ((needs_ & kinds::kernel) != 0 && !kinds::kernel_knows (filesystem))
          throw Unavailable ("this kernel has no " + filesystem + " filesystem");
        if (attempt == 3)
          throw;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
      }
  kinds::wait_for_mount (mount_argv_, point_);
  mount_point_ = point_;
}

std::vector<std::string>
Mount::mount_argv_at (const std::string &point) const
{
  std::vector<std::string> argv = mount_argv_;
  std::replace (argv.begin (), argv.end (), point_, point);
  return argv;
}

std::string
Mount::mount_beside ()
{
  const std::string point = scratch_ / "mnt_beside";
  kinds::make_folder (point);
  const std::vector<std::string> argv = mount_argv_at (point);
  second_point_ = point;
  must (argv);
  kinds::wait_for_mount (argv, point);
  return point + folder_.substr (point_.size ());
}

void
Mount::unmount ()
{
  if (mount_point_.empty ())
    return;
  kinds::unmount_at (mount_point_);
  mount_point_.clear ();
}

void
stop_service (const std::string &pid_file)
{
  std::ifstream file (pid_file);
  pid_t pid = 0;
  if (!(file >> pid) || pid <= 0 || kill (pid, SIGTERM) != 0)
    return;
  const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (5);
  while (kinds::running (pid) && std::chrono::steady_clock::now () < deadline)
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
  if (kinds::running (pid))
    kill (pid, SIGKILL);
}

NetworkNamespace::NetworkNamespace ()
{
  static int made_here = 0;
  const std::string ip = kinds::need_tool ("ip");
  if (geteuid () != 0)
    throw Unavailable ("a network namespace needs root");
  const std::string name
      = "win32_test." + std::to_string (getpid ()) + "." + std::to_string (++made_here);
  must ({ ip, "netns", "add", name });
  name_ = name;
  must ({ ip, "-n", name_, "link", "set", "lo", "up" });
}

NetworkNamespace::~NetworkNamespace () { harness::run ({ "ip", "netns", "delete", name_ }, "/"); }

void
NetworkNamespace::add_address (const std::string &address, const std::string &tap)
{
  if (tap.empty ())
    {
      must ({ "ip", "-n", name_, "address", "add", address + "/32", "dev", "lo" });
      return;
    }
  must ({ "ip", "-n", name_, "tuntap", "add", tap, "mode", "tap" });
  must ({ "ip", "-n", name_, "address", "add", address + "/24", "dev", tap });
  must ({ "ip", "-n", name_, "link", "set", tap, "up" });
}

Mount::~Mount ()
{
  if (!second_point_.empty ())
    {
      kinds::unmount_at (second_point_);
      kinds::wait_for_the_daemon_of (second_point_);
    }
  unmount ();
  if ((needs_ & kinds::fuse) != 0)
    kinds::wait_for_the_daemon_of (point_);
  // The last started first: a client's daemon before its server's.
  for (auto file = service_pid_files_.rbegin (); file != service_pid_files_.rend (); ++file)
    stop_service (*file);
  // A daemon that went on under another number than its pid file's (Ceph's metadata server,
  // fenced as it stops, starts itself again) still has its configuration in the scratch folder
  // on its command line.
  if (!service_pid_files_.empty ())
    harness::run ({ "pkill", "-KILL", "-f", "--", scratch_.path () + "/" }, "/");
  network_namespace_.reset ();
  // Its last holder but a mount or daemon now gone: the device clears itself as it is let go.
  if (loop_held_ >= 0)
    close (loop_held_);
  if (!loop_device_.empty ())
    harness::run ({ "losetup", "-d", loop_device_ }, "/");
  const int control = loop_made_ >= 0 ? open ("/dev/loop-control", O_RDWR | O_CLOEXEC) : -1;
  // The device may still be clearing itself.
  for (int attempt = 0; control >= 0 && attempt < 50; ++attempt)
    {
      if (ioctl (control, LOOP_CTL_REMOVE, loop_made_) == 0 || errno != EBUSY)
        break;
      std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
  if (control >= 0)
    close (control);
}

std::string
Mount::type () const
{
  return kinds::line_of (
      harness::run ({ "findmnt", "-n", "-o", "FSTYPE", "--target", folder_ }, "/").out);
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
  kinds::wait_for_the_daemon_of (point_);
  mount ();
}

namespace
{
// A test of several cases, those that share servers, is skipped where every case of it was,
// and ctest knows it by this line.
class EveryCaseSkipped : public testing::EmptyTestEventListener
{
  void
  OnTestProgramEnd (const testing::UnitTest &unit) override
  {
    if (unit.test_to_run_count () > 0 && unit.skipped_test_count () == unit.test_to_run_count ())
      std::cout << "every case was skipped\n";
  }
};
const bool every_case_skipped_told = [] {
  testing::UnitTest::GetInstance ()->listeners ().Append (new EveryCaseSkipped);
  return true;
}();
} // namespace

std::unique_ptr<Mount>
Mount::make_alone (const kinds::Kind &found, const std::string &options)
{
  auto made = std::make_unique<Mount> ();
  made->kind_ = found.name;
  made->needs_ = found.needs;
  const std::string &kind = made->kind_;
  const harness::ScratchDir &scratch = made->scratch_;
  // Open to all on the way in, for runs as another user.
  chmod (scratch.path ().c_str (), 0755);
  kinds::Making making{
    *made, scratch, kind, options, scratch / "mnt", scratch / "image", scratch / "source"
  };
  kinds::make_folder (making.point);
  found.make (making);

  std::vector<std::string> &argv = made->mount_argv_;
  argv = making.argv;
  if (std::find (argv.begin (), argv.end (), making.point) == argv.end ())
    argv.push_back (making.point);
  made->point_ = making.point;
  made->mount ();
  made->folder_ = making.point + (making.run_in.empty () ? "" : "/" + making.run_in) + "/run";
  if (making.writable && !making.folder_in_source)
    kinds::make_folder (made->folder_, 0777);
  return made;
}

std::unique_ptr<Mount>
make (const std::string &kind, const std::string &options)
{
  const kinds::Kind *const found = kinds::find_kind (kind);
  if (found == nullptr)
    throw std::invalid_argument ("no such kind of filesystem: " + kind);
  if (geteuid () != 0)
    throw Unavailable ("mounting a " + kind + " filesystem needs root");
  kinds::need_tool ("mount");
  kinds::need_tool ("umount");
  kinds::need_tool ("mountpoint");
  if ((found->needs & kinds::fuse) != 0 && access ("/dev/fuse", R_OK | W_OK) != 0)
    throw Unavailable ("there is no usable /dev/fuse");
  if ((found->needs & kinds::loop) != 0 && access ("/dev/loop-control", R_OK | W_OK) != 0)
    throw Unavailable ("there are no loop devices");
  if ((found->needs & kinds::patience) != 0 && !WIN32_TEST_LONG_ROWS)
    throw Unavailable ("its servers make the test wait: configured with WIN32_TEST_LONG_ROWS off");

  if ((found->needs & kinds::served_once) == 0)
    return Mount::make_alone (*found, options);
  // The first mount of the kind starts its servers and is kept, mounted, until the process
  // ends; each make() is another client of them, with a run folder of its own on the mount.
  static std::map<std::string, std::unique_ptr<Mount>> served;
  std::unique_ptr<Mount> &server = served[kind];
  if (!server)
    server = Mount::make_alone (*found, options);
  static int clients = 0;
  const std::string own = "client" + std::to_string (++clients);
  auto made = std::make_unique<Mount> ();
  made->kind_ = kind;
  made->needs_ = found->needs;
  chmod (made->scratch_.path ().c_str (), 0755);
  made->point_ = made->scratch_ / "mnt";
  kinds::make_folder (made->point_);
  made->mount_argv_ = server->mount_argv_at (made->point_);
  made->mount ();
  kinds::make_folder (made->point_ + "/" + own);
  made->folder_ = made->point_ + "/" + own + "/run";
  kinds::make_folder (made->folder_, 0777);
  return made;
}

} // namespace mounts
