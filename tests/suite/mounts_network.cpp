// SPDX-License-Identifier: MIT
// Network filesystems, each with its servers of the test's own on 127.0.0.1: their
// configuration in the scratch folder, a free port, stopped by their process numbers.
#include "mount_kinds.h"

#include <sys/stat.h>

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

} // namespace

const Table &
network_kinds ()
{
  static const Table table = {
    { "sshfs", fuse, sshfs },
    { "sshfs_no_cache", fuse, sshfs },
  };
  return table;
}

} // namespace mounts::kinds
