// SPDX-License-Identifier: MIT
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace harness
{
namespace
{

[[noreturn]] void
fail (const std::string &what)
{
  throw std::system_error (errno, std::generic_category (), what);
}

std::vector<char *>
c_argv (const std::vector<std::string> &argv)
{
  std::vector<char *> result (argv.size () + 1, nullptr);
  std::transform (argv.begin (), argv.end (), result.begin (),
                  [] (const std::string &arg) { return const_cast<char *> (arg.c_str ()); });
  return result;
}

// In the child: enter the folder and start the command, or die with status 126 or 127.  Only
// async-signal-safe calls from here on, since the suite forks from several threads at once.
[[noreturn]] void
exec_in (char *const *argv, const char *cwd)
{
  // An aborted run must not leave a core file among the scratch files it is judged by.
  const struct rlimit no_core = { 0, 0 };
  if (setrlimit (RLIMIT_CORE, &no_core) != 0 || chdir (cwd) != 0)
    _exit (126);
  // Files are made with the very mode the run asks for, which its listings then show.
  umask (0);
  // The run is handed the standard descriptors alone, whatever the suite itself was handed.
  if (close_range (3, ~0U, 0) != 0)
    _exit (126);
  execvp (argv[0], argv);
  _exit (127);
}

// Waits for the run's process and puts down how it ended and the processor time it spent.
void
wait_for (pid_t pid, Outcome &outcome)
{
  int status = 0;
  struct rusage usage = {};
  while (wait4 (pid, &status, 0, &usage) < 0)
    if (errno != EINTR)
      fail ("wait4");
  outcome.processor_seconds
      = static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (WIFEXITED (status))
    outcome.exit_code = WEXITSTATUS (status);
  else if (WIFSIGNALED (status))
    outcome.signal = WTERMSIG (status);
}

// Reads each descriptor to its end, whichever comes first, into its sink.  A run still going at
// its deadline, `limit` from now, is killed, with its process group, and marked as hung.
void
drain (std::vector<int> fds, std::vector<std::string *> sinks, pid_t pid, Outcome &outcome,
       std::chrono::seconds limit = std::chrono::minutes (1))
{
  std::vector<struct pollfd> polled;
  std::transform (fds.begin (), fds.end (), std::back_inserter (polled), [] (int fd) {
    return pollfd{ fd, POLLIN, 0 };
  });
  const auto deadline = std::chrono::steady_clock::now () + limit;
  size_t open_count = polled.size ();
  while (open_count > 0)
    {
      // Once the run is killed, its descriptors close as its processes go.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
          deadline - std::chrono::steady_clock::now ());
      const int timeout = outcome.hung ? -1 : static_cast<int> (std::max<long> (left.count (), 0));
      const int ready = poll (polled.data (), polled.size (), timeout);
      if (ready < 0)
        {
          if (errno == EINTR)
            continue;
          fail ("poll");
        }
      if (ready == 0)
        {
          outcome.hung = true;
          kill (-pid, SIGKILL);
          continue;
        }
      for (size_t i = 0; i < polled.size (); ++i)
        {
          if (polled[i].fd < 0 || polled[i].revents == 0)
            continue;
          char buffer[4096];
          const ssize_t got = read (polled[i].fd, buffer, sizeof buffer);
          if (got > 0)
            sinks[i]->append (buffer, static_cast<size_t> (got));
          else if (got == 0 || errno != EINTR) // a terminal says EIO once its other side is gone
            {
              close (polled[i].fd);
              polled[i].fd = -1;
              --open_count;
            }
        }
    }
}

// In the child: gives a standard descriptor what the case asked for, or leaves it as it is.
// `file` is the path of the file a redirection names.
bool
set_up (int fd, Descriptor descriptor, const char *file)
{
  int opened = -1;
  switch (descriptor)
    {
    case Descriptor::usual:
      return true;
    case Descriptor::closed:
      return close (fd) == 0 || errno == EBADF;
    case Descriptor::full:
      opened = open ("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case Descriptor::read_only:
      opened = open ("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case Descriptor::nameless:
      opened = open (P_tmpdir, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
      break;
    case Descriptor::file:
    case Descriptor::appended:
      opened = open (file,
                     O_WRONLY | O_CREAT | O_CLOEXEC
                         | (descriptor == Descriptor::file ? O_TRUNC : O_APPEND),
                     0644);
      break;
    }
  return opened >= 0 && dup2 (opened, fd) == fd;
}

Outcome
run_on_pipes (const std::vector<std::string> &argv, const std::string &cwd, bool out_to_file,
              const Descriptors &descriptors, std::chrono::seconds limit)
{
  auto args = c_argv (argv);
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2 (out_pipe, O_CLOEXEC) != 0 || pipe2 (err_pipe, O_CLOEXEC) != 0)
    fail ("pipe2");
  // The report file is opened before the fork and has no name, so the run cannot see it.
  const int out_file = out_to_file ? open (P_tmpdir, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600) : -1;
  if (out_to_file && out_file < 0)
    fail ("open O_TMPFILE");
  const std::string named = descriptors.file != nullptr ? descriptors.file : "";
  const std::string file = named.rfind ('/', 0) == 0 ? named : cwd + "/" + named;
  const pid_t pid = fork ();
  if (pid < 0)
    fail ("fork");
  if (pid == 0)
    {
      const int null_fd = open ("/dev/null", O_RDONLY | O_CLOEXEC);
      // A group of its own, so that a run that hangs can be killed with all it started.
      if (setpgid (0, 0) != 0 || null_fd < 0 || dup2 (null_fd, 0) < 0
          || dup2 (out_to_file ? out_file : out_pipe[1], 1) < 0 || dup2 (err_pipe[1], 2) < 0
          || !set_up (0, descriptors.in, file.c_str ())
          || !set_up (1, descriptors.out, file.c_str ())
          || !set_up (2, descriptors.err, file.c_str ()))
        _exit (125);
      exec_in (args.data (), cwd.c_str ());
    }
  close (out_pipe[1]);
  close (err_pipe[1]);
  Outcome outcome;
  drain ({ out_pipe[0], err_pipe[0] }, { &outcome.out, &outcome.err }, pid, outcome, limit);
  wait_for (pid, outcome);
  if (out_to_file)
    {
      char buffer[4096];
      ssize_t got;
      while (
          (got = pread (out_file, buffer, sizeof buffer, static_cast<off_t> (outcome.out.size ())))
          > 0)
        outcome.out.append (buffer, static_cast<size_t> (got));
      close (out_file);
    }
  return outcome;
}

Outcome
run_on_terminal (const std::vector<std::string> &argv, const std::string &cwd)
{
  auto args = c_argv (argv);
  int master = -1;
  const pid_t pid = forkpty (&master, nullptr, nullptr, nullptr);
  if (pid < 0)
    fail ("forkpty");
  if (pid == 0)
    {
      const int null_fd = open ("/dev/null", O_RDONLY | O_CLOEXEC);
      if (null_fd < 0 || dup2 (null_fd, 0) < 0)
        _exit (125);
      exec_in (args.data (), cwd.c_str ());
    }
  Outcome outcome;
  drain ({ master }, { &outcome.out }, pid, outcome);
  wait_for (pid, outcome);
  std::string text;
  for (size_t i = 0; i < outcome.out.size (); ++i)
    if (!(outcome.out[i] == '\r' && i + 1 < outcome.out.size () && outcome.out[i + 1] == '\n'))
      text += outcome.out[i];
  outcome.out = text;
  return outcome;
}

} // namespace

Outcome
run (const std::vector<std::string> &argv, const std::string &cwd, Channel channel,
     Descriptors descriptors, std::chrono::seconds limit)
{
  if (channel == Channel::terminal)
    return run_on_terminal (argv, cwd);
  return run_on_pipes (argv, cwd, channel == Channel::file, descriptors, limit);
}

std::string
program ()
{
  const char *judged = std::getenv ("WIN32_TEST_PROGRAM");
  return judged != nullptr && *judged != '\0' ? judged : WIN32_TEST_PROGRAM;
}

std::string
program_in (const ScratchDir &folder)
{
  std::string copy = folder / "win32_test";
  fs::copy_file (program (), copy);
  fs::permissions (folder.path (), fs::perms (0755));
  return copy;
}

std::string
own_process_name ()
{
  std::string name = read_file ("/proc/self/comm");
  while (!name.empty () && name.back () == '\n')
    name.pop_back ();
  return name;
}

std::string
find_on_path (const std::string &command)
{
  const char *path = std::getenv ("PATH");
  std::istringstream dirs (path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline (dirs, dir, ':'))
    {
      std::string candidate = (dir.empty () ? "." : dir) + "/" + command;
      if (access (candidate.c_str (), X_OK) == 0)
        return candidate;
    }
  return "";
}

std::vector<std::string>
as_unprivileged (std::vector<std::string> argv)
{
  if (geteuid () != 0)
    return argv;
  const std::string setpriv = find_on_path ("setpriv");
  if (setpriv.empty ())
    return {};
  std::vector<std::string> wrapped
      = { setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
  wrapped.insert (wrapped.end (), argv.begin (), argv.end ());
  return wrapped;
}

ScratchDir::ScratchDir ()
{
  const char *tmp = std::getenv ("TMPDIR");
  std::string pattern
      = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/win32_test.XXXXXX";
  if (mkdtemp (pattern.data ()) == nullptr)
    fail ("mkdtemp " + pattern);
  path_ = pattern;
}

ScratchDir::~ScratchDir ()
{
  std::error_code ignored;
  // A case may have taken the write permission away; give it back so the folder can go.
  for (auto it = fs::recursive_directory_iterator (path_, ignored);
       it != fs::recursive_directory_iterator (); it.increment (ignored))
    if (it->is_directory (ignored) && !it->is_symlink (ignored))
      fs::permissions (it->path (), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::permissions (path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all (path_, ignored);
}

std::vector<std::string>
entries (const std::string &folder)
{
  std::vector<std::string> names;
  std::transform (
      fs::directory_iterator (folder), fs::directory_iterator (), std::back_inserter (names),
      [] (const fs::directory_entry &entry) { return entry.path ().filename ().string (); });
  std::sort (names.begin (), names.end ());
  return names;
}

std::map<std::string, long long>
file_sizes (const std::string &folder)
{
  std::map<std::string, long long> sizes;
  for (const auto &name : entries (folder))
    {
      struct stat status = {};
      lstat ((fs::path (folder) / name).c_str (), &status);
      sizes[name] = status.st_size;
    }
  return sizes;
}

void
write_file (const std::string &path, const std::string &content)
{
  std::ofstream file (path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file.flush ())
    throw std::runtime_error ("cannot write " + path);
}

std::string
read_file (const std::string &path)
{
  std::ifstream file (path, std::ios::binary);
  if (!file)
    throw std::runtime_error ("cannot read " + path);
  std::ostringstream content;
  content << file.rdbuf ();
  return content.str ();
}

std::string
exactly (const std::string &text)
{
  static const std::regex special (R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace (text, special, R"(\$&)");
}

std::string
after_listings (const std::string &line)
{
  return "(?:(?!win32_test)[^\n]*\n)*" + exactly (line);
}

std::string
normalize_listings (const std::string &report)
{
  // Type and mode, an optional ACL or security mark, links, owner, group, size, date, name.
  static const std::regex listing (R"(^([-bcdlps][-rwxsStT]{9})[.+@]? +[0-9]+ +\S+ +\S+ +)"
                                   R"(([0-9]+) +\S+ +\S+ +\S+ +(\S+)$)");
  std::istringstream lines (report);
  std::string result;
  std::string line;
  while (std::getline (lines, line))
    {
      std::smatch match;
      if (std::regex_match (line, match, listing))
        line = "[ls -l: " + match[1].str () + " " + match[3].str () + ", " + match[2].str ()
               + " bytes]";
      result += line;
      if (!lines.eof ())
        result += '\n';
    }
  return result;
}

} // namespace harness
