// SPDX-License-Identifier: MIT
// Runs a command on a machine loaded as a busy build farm's or CI worker's is, then ends the
// load and exits as the command did:
//   load [--locks N] [--] COMMAND [ARGUMENT...]
// The load: N locks (20000 by default) held by processes of its own, a few hundred locks taken
// and let go all the time by others (flock locks, as the program's own are, and POSIX record
// locks), and a busy loop on every processor this process may run on.  Every process of the
// load ends with this one, however it ends.
#include "record_lock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

[[noreturn]] void
fail (const std::string &what)
{
  (void)std::fprintf (stderr, "load: %s: %s\n", what.c_str (), std::strerror (errno));
  std::exit (2);
}

// A process of the load: it runs `work` until the load ends, and goes with this process.
template <class Work>
pid_t
start (Work work)
{
  const pid_t parent = getpid ();
  const pid_t pid = fork ();
  if (pid < 0)
    fail ("fork");
  if (pid > 0)
    return pid;
  if (prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid () != parent)
    _exit (0);
  work ();
  _exit (0);
}

// Holds `count` POSIX record locks on a file of its own, one a byte at every other byte, so
// that each is a line of /proc/locks, for as long as it lives.
void
hold (const std::string &file, int count)
{
  const int fd = open (file.c_str (), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    fail ("open " + file);
  for (int i = 0; i < count; ++i)
    if (!set_record_lock (fd, 2 * static_cast<off_t> (i)))
      fail ("lock " + file);
  for (;;)
    pause ();
}

// Takes 20 record locks and the flock lock of each of 20 files, lets them all go, and again,
// with a pause of 100 microseconds in between: the lines of /proc/locks move all the time.
void
churn (const std::string &folder)
{
  std::vector<int> files;
  for (int i = 0; i < 21; ++i)
    {
      const std::string name = folder + "/" + std::to_string (i);
      files.push_back (open (name.c_str (), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      if (files.back () < 0)
        fail ("open " + name);
    }
  for (;;)
    {
      for (int i = 0; i < 20; ++i)
        {
          (void)set_record_lock (files[20], 2 * static_cast<off_t> (i));
          (void)flock (files[static_cast<size_t> (i)], LOCK_EX | LOCK_NB);
        }
      (void)set_record_lock (files[20], 0, F_UNLCK, 0);
      for (int i = 0; i < 20; ++i)
        (void)flock (files[static_cast<size_t> (i)], LOCK_UN);
      const struct timespec pause = { 0, 100000 };
      (void)nanosleep (&pause, nullptr);
    }
}

// Keeps one processor busy.
void
spin (size_t processor)
{
  cpu_set_t one;
  CPU_ZERO (&one);
  CPU_SET (processor, &one);
  (void)sched_setaffinity (0, sizeof (one), &one);
  for (volatile unsigned long turns = 0;; turns = turns + 1)
    ;
}

} // namespace

int
main (int argc, char **argv)
{
  int locks = 20000;
  int first = 1;
  if (first + 1 < argc && std::strcmp (argv[first], "--locks") == 0)
    {
      locks = static_cast<int> (std::strtol (argv[first + 1], nullptr, 10));
      first += 2;
    }
  if (first < argc && std::strcmp (argv[first], "--") == 0)
    ++first;
  if (first >= argc || locks < 0)
    {
      (void)std::fprintf (stderr, "usage: load [--locks N] [--] COMMAND [ARGUMENT...]\n");
      return 2;
    }

  const char *tmp = std::getenv ("TMPDIR");
  std::string pattern
      = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/win32_test-load.XXXXXX";
  if (mkdtemp (pattern.data ()) == nullptr)
    fail ("mkdtemp " + pattern);
  const std::string folder = pattern;

  // Held by four processes, a quarter each: one process would take seconds to take them all,
  // since each new lock of a file is checked against every other lock of that file.
  std::vector<pid_t> load;
  const int holders = 4;
  for (int i = 0; i < holders; ++i)
    {
      const int count = locks / holders + (i < locks % holders ? 1 : 0);
      const std::string file = folder + "/held." + std::to_string (i);
      load.push_back (start ([file, count] { hold (file, count); }));
    }
  for (int i = 0; i < 2; ++i)
    {
      const std::string files = folder + "/churn." + std::to_string (i);
      if (mkdir (files.c_str (), 0700) != 0)
        fail ("mkdir " + files);
      load.push_back (start ([files] { churn (files); }));
    }
  cpu_set_t allowed;
  if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
    fail ("sched_getaffinity");
  for (size_t processor = 0; processor < CPU_SETSIZE; ++processor)
    if (CPU_ISSET (processor, &allowed))
      load.push_back (start ([processor] { spin (processor); }));

  const pid_t command = fork ();
  if (command < 0)
    fail ("fork");
  if (command == 0)
    {
      // The command goes with the load, too.
      (void)prctl (PR_SET_PDEATHSIG, SIGTERM);
      execvp (argv[first], argv + first);
      (void)std::fprintf (stderr, "load: cannot run %s: %s\n", argv[first], std::strerror (errno));
      _exit (127);
    }
  int status = 0;
  while (waitpid (command, &status, 0) < 0)
    if (errno != EINTR)
      fail ("waitpid");
  for (const pid_t pid : load)
    {
      kill (pid, SIGKILL);
      waitpid (pid, nullptr, 0);
    }
  std::error_code ignored;
  std::filesystem::remove_all (folder, ignored);
  if (WIFSIGNALED (status))
    {
      (void)std::signal (WTERMSIG (status), SIG_DFL);
      (void)raise (WTERMSIG (status));
    }
  return WIFEXITED (status) ? WEXITSTATUS (status) : 1;
}
