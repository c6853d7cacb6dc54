// SPDX-License-Identifier: MIT
// Network filesystems, each with its servers of the test's own on 127.0.0.1: their
// configuration in the scratch folder, a free port, stopped by their process numbers.
#include "mount_kinds.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace mounts::kinds
{
namespace
{

// A folder of this machine through an sshd on 127.0.0.1, with host and user keys of its own.
void
sshfs (Making &making)
{
  const std::string sshd = need_tool ("sshd");
  const std::string ssh_keygen = need_tool ("ssh-keygen");
  const std::string sshfs = need_tool ("sshfs");
  const std::string keys = making.scratch / "keys";
  make_folder (keys, 0700);
  make_folder (making.source);
  for (const char *key : { "host", "user" })
    must ({ ssh_keygen, "-q", "-t", "ed25519", "-N", "", "-f", keys + "/" + key });
  harness::write_file (keys + "/authorized_keys", harness::read_file (keys + "/user.pub"));
  const std::string port = std::to_string (free_port ());
  const std::string config = keys + "/sshd_config";
  const std::string pid_file = keys + "/sshd.pid";
  harness::write_file (config, "ListenAddress 127.0.0.1\nPort " + port + "\nHostKey " + keys
                                   + "/host\nAuthorizedKeysFile " + keys
                                   + "/authorized_keys\nPidFile " + pid_file
                                   + "\nPasswordAuthentication no\n"
                                     "KbdInteractiveAuthentication no\nUsePAM no\n"
                                     "StrictModes no\nPermitRootLogin prohibit-password\n"
                                     "Subsystem sftp internal-sftp\n");
  // sshd's privilege separation needs its folder, which a machine without a running sshd may
  // lack.
  mkdir ("/run/sshd", 0755);
  making.start_service ({ sshd, "-f", config, "-E", keys + "/sshd.log" }, pid_file);
  std::string options = others_allowed + ",port=" + port + ",IdentityFile=" + keys
                        + "/user,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                          "BatchMode=yes";
  if (making.kind == "sshfs_no_cache")
    options += ",cache=no";
  making.argv = { sshfs, "-o", options, "root@127.0.0.1:" + making.source };
}

// Windows' own sharing: a Samba server (smbd) on a free port of 127.0.0.1, its configuration,
// state and user (root, with a password of the test's) in a folder of the scratch folder, the
// share `share` the source folder.  Gives the port and the password.
std::pair<int, std::string>
samba_share (Making &making)
{
  const std::string smbd = need_tool ("smbd");
  const std::string smbpasswd = need_tool ("smbpasswd");
  const std::string server = making.scratch / "samba";
  make_folder (server, 0700);
  for (const char *folder : { "pid", "lock", "state", "cache", "private", "log" })
    make_folder (server + "/" + folder, 0700);
  make_folder (making.source);
  const int port = free_port ();
  const std::string config = server + "/smb.conf";
  const std::pair<const char *, std::string> settings[] = {
    { "smb ports", std::to_string (port) },
    { "interfaces", "127.0.0.1" },
    { "bind interfaces only", "yes" },
    { "server role", "standalone server" },
    { "map to guest", "never" },
    { "load printers", "no" },
    { "printcap name", "/dev/null" },
    { "disable spoolss", "yes" },
    { "pid directory", server + "/pid" },
    { "lock directory", server + "/lock" },
    { "state directory", server + "/state" },
    { "cache directory", server + "/cache" },
    { "private dir", server + "/private" },
    { "ncalrpc dir", server + "/state/ncalrpc" },
    { "log file", server + "/log/%m.log" },
    { "passdb backend", "tdbsam:" + server + "/private/passdb.tdb" },
  };
  std::string text = "[global]\n";
  for (const auto &[key, value] : settings)
    text += std::string (key) + " = " + value + "\n";
  harness::write_file (config, text + "[share]\npath = " + making.source + "\nread only = no\n");
  const std::string password = "the test's own password";
  must ({ "sh", "-c", "printf '%s\\n%s\\n' \"$1\" \"$1\" | \"$2\" -c \"$3\" -s -a root", "sh",
          password, smbpasswd, config });
  making.start_service ({ smbd, "-D", "-s", config }, server + "/pid/smbd.pid");
  wait_for_port (port);
  return { port, password };
}

// The share through smbnetfs, which shows every host it reaches as a folder of its mount: the
// port goes into the host's name there.  smbnetfs reads its configuration from the folder .smb
// of its home, which is one of the test's, where the password for every host is given.
void
smbnetfs (Making &making)
{
  const std::string smbnetfs = need_tool ("smbnetfs");
  const auto [port, password] = samba_share (making);
  const std::string home = making.scratch / "home";
  make_folder (home, 0700);
  make_folder (home + "/.smb", 0700);
  harness::write_file (home + "/.smb/smb.conf", "[global]\nclient min protocol = SMB2\n");
  const std::string config = home + "/.smb/smbnetfs.conf";
  harness::write_file (config,
                       "auth \"root\" \"" + password + "\"\nsmb_query_browsers \"false\"\n");
  chmod (config.c_str (), 0600);
  making.argv
      = { "env", "HOME=" + home, smbnetfs, "-o", "config=" + config + "," + others_allowed };
  making.run_in = "127.0.0.1:" + std::to_string (port) + "/share";
}

// The share through rclone's own SMB client, with a cache for writes.
void
rclone_smb (Making &making)
{
  const std::string rclone = need_tool ("rclone");
  const auto [port, password] = samba_share (making);
  rclone_mount (making, ":smb:share", "writes",
                { "--smb-host", "127.0.0.1", "--smb-port", std::to_string (port), "--smb-user",
                  "root", "--smb-pass", line_of (must ({ rclone, "obscure", password })) });
}

// WebDAV: Apache's mod_dav of the test's own on a free port of 127.0.0.1 (its configuration,
// pid, lock database and log in a folder of the scratch folder; it serves the source folder
// as www-data, since Apache will not serve as root), mounted through davfs2, with a
// configuration and a cache folder of the test's.  davfs2 cannot list a folder here (EINVAL
// from getdents64): what the server's folder holds is the truth.
void
webdav (Making &making)
{
  const std::string apache = need_tool ("apache2");
  need_tool ("mount.davfs");
  const std::string modules = "/usr/lib/apache2/modules";
  const std::string server = making.scratch / "apache";
  make_folder (server, 0755);
  make_folder (making.source, 0755);
  making.view_of (making.source);
  const int port = free_port ();
  const std::string config = server + "/httpd.conf";
  std::string text;
  for (const char *module : { "mpm_event", "authz_core", "dav", "dav_fs" })
    text
        += std::string ("LoadModule ") + module + "_module " + modules + "/mod_" + module + ".so\n";
  for (const std::string &line : {
           "ServerRoot " + server,
           std::string ("ServerName 127.0.0.1"),
           "Listen 127.0.0.1:" + std::to_string (port),
           "PidFile " + server + "/httpd.pid",
           "DefaultRuntimeDir " + server,
           "ErrorLog " + server + "/error.log",
           "Mutex file:" + server + " default",
           "DAVLockDB " + server + "/run/dav_lock",
           std::string ("User www-data"),
           std::string ("Group www-data"),
           "DocumentRoot " + making.source,
           "<Directory " + making.source + ">",
           std::string ("  Dav On"),
           std::string ("  Require all granted"),
           std::string ("</Directory>"),
       })
    text += line + "\n";
  harness::write_file (config, text);
  make_folder (server + "/run", 0755);
  for (const std::string &folder : { making.source, making.source + "/run", server + "/run" })
    must ({ "chown", "www-data:www-data", folder });
  making.start_service ({ apache, "-f", config, "-k", "start" }, server + "/httpd.pid");
  wait_for_port (port);

  // davfs2 wants its cache folder root's and its group's, open to the group, sticky.
  const std::string cache = making.scratch / "davfs2_cache";
  make_folder (cache, 01775);
  must ({ "chown", "root:davfs2", cache });
  const std::string davfs2_config = making.scratch / "davfs2.conf";
  harness::write_file (davfs2_config, "cache_dir " + cache + "\nask_auth 0\nuse_locks 1\n");
  making.argv = { "mount",
                  "-t",
                  "davfs",
                  "-o",
                  "conf=" + davfs2_config,
                  "http://127.0.0.1:" + std::to_string (port) + "/" };
}

// GlusterFS: a brick server (glusterfsd) of the test's own on a free port of 127.0.0.1, storing
// in the source folder, and the FUSE client, each with a volume file in the scratch folder.
// Without the management daemon (glusterd), whose state and ports are the machine's.
void
glusterfs (Making &making)
{
  const std::string brick = need_tool ("glusterfsd");
  const std::string client = need_tool ("glusterfs");
  const std::string folder = making.scratch / "gluster";
  make_folder (folder, 0700);
  make_folder (making.source);
  const std::string port = std::to_string (free_port ());
  harness::write_file (folder + "/brick.vol", R"(volume posix
  type storage/posix
  option directory )" + making.source + R"(
end-volume
volume locks
  type features/locks
  subvolumes posix
end-volume
volume server
  type protocol/server
  option transport-type tcp
  option transport.socket.bind-address 127.0.0.1
  option transport.socket.listen-port )" + port + R"(
  option auth.addr.locks.allow 127.0.0.1
  subvolumes locks
end-volume
)");
  harness::write_file (folder + "/client.vol", R"(volume brick
  type protocol/client
  option transport-type tcp
  option remote-host 127.0.0.1
  option remote-port )" + port + R"(
  option remote-subvolume locks
end-volume
)");
  making.start_service ({ brick, "-f", folder + "/brick.vol", "-p", folder + "/brick.pid", "-l",
                          folder + "/brick.log" },
                        folder + "/brick.pid");
  wait_for_port (std::stoi (port));
  making.argv = { client, "-f", folder + "/client.vol", "-l", folder + "/client.log" };
}

// MooseFS: a master and a chunkserver of the test's own, and the client, in a network namespace
// of the test's, on an address of its (TEST-NET-1): MooseFS will not take a loopback address
// for a chunkserver or a client.  Their configuration, metadata and disk are folders of the
// scratch folder, the disk's chunks the truth behind the mount.
void
moosefs (Making &making)
{
  const std::string master = need_tool ("mfsmaster");
  const std::string chunkserver = need_tool ("mfschunkserver");
  const std::string client = need_tool ("mfsmount");
  const std::string nsenter = need_tool ("nsenter");
  const std::string empty_metadata = "/var/lib/mfs/metadata.mfs.empty";
  if (access (empty_metadata.c_str (), R_OK) != 0)
    throw Unavailable ("there is no " + empty_metadata + " (Debian: moosefs-master)");
  const std::string address = "192.0.2.1";
  const std::string in_namespace = "--net=" + making.network_namespace (address);
  const std::string folder = making.scratch / "moosefs";
  make_folder (folder);
  for (const char *part : { "master", "chunkserver", "disk" })
    make_folder (folder + "/" + part);
  must ({ "cp", empty_metadata, folder + "/master/metadata.mfs" });
  must ({ "chown", "-R", "mfs:mfs", folder });
  harness::write_file (folder + "/exports.cfg", "* / rw,alldirs,maproot=0\n");
  harness::write_file (folder + "/topology.cfg", "");
  harness::write_file (folder + "/disks.cfg", folder + "/disk\n");
  using Settings = std::vector<std::pair<std::string, std::string>>;
  const auto write_settings = [&] (const std::string &file, const Settings &settings) {
    std::string text = "WORKING_USER = mfs\nWORKING_GROUP = mfs\n";
    for (const auto &[key, value] : settings)
      text.append (key).append (" = ").append (value).append ("\n");
    harness::write_file (folder + "/" + file, text);
  };
  write_settings ("master.cfg", { { "DATA_PATH", folder + "/master" },
                                  { "EXPORTS_FILENAME", folder + "/exports.cfg" },
                                  { "TOPOLOGY_FILENAME", folder + "/topology.cfg" },
                                  { "MATOML_LISTEN_HOST", address },
                                  { "MATOCS_LISTEN_HOST", address },
                                  { "MATOCL_LISTEN_HOST", address } });
  write_settings ("chunkserver.cfg", { { "DATA_PATH", folder + "/chunkserver" },
                                       { "HDD_CONF_FILENAME", folder + "/disks.cfg" },
                                       { "MASTER_HOST", address },
                                       { "BIND_HOST", address },
                                       { "CSSERV_LISTEN_HOST", address },
                                       { "HDD_LEAVE_SPACE_DEFAULT", "16MiB" } });
  // Each keeps its process number in its lock file.
  making.start_service ({ nsenter, in_namespace, master, "-c", folder + "/master.cfg", "start" },
                        folder + "/master/.mfsmaster.lock");
  making.start_service (
      { nsenter, in_namespace, chunkserver, "-c", folder + "/chunkserver.cfg", "start" },
      folder + "/chunkserver/.mfschunkserver.lock");
  // A chunkserver offers its disk some 10 seconds after its start, and a first write waits
  // until then: one through a mount of the making's own waits for it here, so that no run of
  // the program's does (eight taking turns would give up on the folder's lock).
  const std::string first = folder + "/first_write";
  make_folder (first);
  must ({ nsenter, in_namespace, client, "-H", address, first });
  const harness::Outcome written
      = harness::run ({ "sh", "-c", "echo >\"$0/first\" && rm \"$0/first\"", first }, "/");
  harness::run ({ "umount", first }, "/");
  if (written.exit_code != 0)
    throw std::runtime_error ("MooseFS took no first write: " + written.err);
  making.argv = { nsenter, in_namespace, client, "-H", address };
}

// CephFS: a monitor, an object storage daemon (BlueStore on a sparse file of the scratch folder)
// and a metadata server of the test's own, and the FUSE client, in a network namespace of the
// test's, on an address of its: no process outside the namespace reaches them, so they ask for
// no keys.  No manager daemon: the monitor makes the pools and the filesystem itself.
void
cephfs (Making &making)
{
  const std::string monitor = need_tool ("ceph-mon");
  const std::string storage = need_tool ("ceph-osd");
  const std::string metadata = need_tool ("ceph-mds");
  const std::string client = need_tool ("ceph-fuse");
  const std::string ceph = need_tool ("ceph");
  const std::string monmaptool = need_tool ("monmaptool");
  const std::string nsenter = need_tool ("nsenter");
  const std::string address = "192.0.2.1";
  const std::string in_namespace = "--net=" + making.network_namespace (address);
  const auto inside = [&] (std::vector<std::string> argv) {
    argv.insert (argv.begin (), { nsenter, in_namespace });
    return argv;
  };
  const std::string folder = making.scratch / "ceph";
  const std::string config = folder + "/ceph.conf";
  // Ceph 16's programs fetch their settings from the monitor first, and keep from it the
  // monitor's address but not the cluster's id: a command sent before the monitor's map has come
  // carries an empty id and is refused ("wrong fsid"), as a busy machine shows.  The daemons and
  // the client take every setting from the file; the ceph command cannot be told to, and asks
  // again, since nothing was done (the refusal comes for its first question).
  const auto ask = [&] (const std::vector<std::string> &words) {
    std::vector<std::string> argv = inside ({ ceph, "-c", config });
    argv.insert (argv.end (), words.begin (), words.end ());
    for (int attempt = 1;; ++attempt)
      {
        const harness::Outcome outcome = harness::run (argv, "/");
        if (outcome.exit_code == 0 || attempt == 10
            || outcome.err.find ("EPERM: problem getting command descriptions from mon")
                   == std::string::npos)
          return succeeded (argv, outcome);
      }
  };
  make_folder (folder, 0700);
  for (const char *part : { "run", "log", "mon", "osd", "mds", "mds/a" })
    make_folder (folder + "/" + part, 0700);
  const std::string fsid = line_of (harness::read_file ("/proc/sys/kernel/random/uuid"));
  // A client's admin socket and pid file are named by its process too, so that a second mount
  // has its own.
  harness::write_file (config, "[global]\nfsid = " + fsid + "\nmon host = v1:" + address
                                   + ":6789\npublic addr = " + address + R"(
ms bind msgr2 = false
auth cluster required = none
auth service required = none
auth client required = none
run dir = )" + folder + R"(/run
pid file = )" + folder + R"(/run/$name.pid
admin socket = )" + folder + R"(/run/$name.$pid.asok
log file = )" + folder + R"(/log/$name.log
mon data = )" + folder + R"(/mon/$id
osd data = )" + folder + R"(/osd/$id
mds data = )" + folder + R"(/mds/$id
osd objectstore = bluestore
bluestore block path = )" + folder + R"(/osd-block
bluestore block create = true
bluestore block size = 3221225472
osd pool default size = 1
osd pool default min size = 1
mon allow pool size one = true
mon warn on pool no redundancy = false
osd crush chooseleaf type = 0
[client]
pid file = )" + folder + R"(/run/$name.$pid.pid
)");
  must ({ monmaptool, "--create", "--addv", "a", "[v1:" + address + ":6789]", "--fsid", fsid,
          folder + "/monmap" });
  must ({ monitor, "-c", config, "--mkfs", "-i", "a", "--monmap", folder + "/monmap" });
  making.start_service (inside ({ monitor, "-c", config, "-i", "a" }), folder + "/run/mon.a.pid");
  const std::string osd = line_of (ask ({ "osd", "create" }));
  make_folder (folder + "/osd/" + osd, 0700);
  // Made outside the namespace, where no monitor is reached.
  must ({ storage, "-c", config, "-i", osd, "--mkfs", "--no-mon-config" });
  making.start_service (inside ({ storage, "--no-mon-config", "-c", config, "-i", osd }),
                        folder + "/run/osd." + osd + ".pid");
  for (const char *pool : { "cephfs_metadata", "cephfs_data" })
    ask ({ "osd", "pool", "create", pool, "8" });
  ask ({ "fs", "new", "cephfs", "cephfs_metadata", "cephfs_data" });
  // In the foreground, in the background of a shell: a metadata server that the monitor fences
  // while it stops starts itself again, which a daemon does as a new process of another number
  // that outlives the test, but one in the foreground does in place.
  const std::string metadata_pid = folder + "/run/mds.pid";
  making.start_service ({ "sh", "-c", R"(pid=$1; shift; "$@" </dev/null >/dev/null 2>&1 &
echo $! >"$pid")",
                          "sh", metadata_pid, nsenter, in_namespace, metadata, "-f",
                          "--no-mon-config", "-c", config, "-i", "a" },
                        metadata_pid);
  const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (30);
  while (ask ({ "mds", "stat" }).find ("up:active") == std::string::npos)
    {
      if (std::chrono::steady_clock::now () > deadline)
        throw std::runtime_error ("CephFS's metadata server did not become active in 30 s");
      std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
  making.argv = inside ({ client, "--no-mon-config", "-c", config });
}

} // namespace

const Table &
network_kinds ()
{
  static const Table table = {
    { "sshfs", fuse, sshfs },
    { "sshfs_no_cache", fuse, sshfs },
    { "smbnetfs", fuse, smbnetfs },
    { "rclone_smb", fuse, rclone_smb },
    { "webdav", fuse | patience, webdav },
    { "glusterfs", fuse, glusterfs },
    { "moosefs", fuse | patience | served_once, moosefs },
    { "cephfs", fuse | patience | served_once, cephfs },
  };
  return table;
}

} // namespace mounts::kinds
