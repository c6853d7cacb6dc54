// SPDX-License-Identifier: MIT
// The cost of waiting for a held folder, the checker's against flock(1)'s `flock -w 10 . true`,
// side by side in one run:
//   bench_lock_wait CHECKER [ROUNDS]
// For each count of other locks on the machine (0, 10,000 and 100,000 POSIX record locks of a
// child's, listed before the holder's line or after it): the time to the first line, the time
// to the holder's name, the processor time and the wake-ups a second of a wait, and the time
// from the release to the report's start (flock's exit); at 100,000 locks, the time a holder
// that never lets go is given up after.  And the lock rate of a bystander that takes and drops
// a lock of its own as fast as it can, while 10 and 100 runs queue for the held folder.
// Medians of ROUNDS (default 1) rounds; times in milliseconds.
#include "record_lock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

double
milliseconds_since (Clock::time_point start)
{
  return std::chrono::duration<double, std::milli> (Clock::now () - start).count ();
}

[[noreturn]] void
fail (const std::string &what)
{
  throw std::runtime_error (what + ": " + std::strerror (errno));
}

// The processors this process may use, the first and the last: Linux lists the locks taken on
// each processor together, processor by processor, the last taken first.
std::vector<size_t>
processors ()
{
  cpu_set_t allowed;
  if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
    fail ("sched_getaffinity");
  std::vector<size_t> found;
  for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET (cpu, &allowed))
      found.push_back (cpu);
  return found;
}

void
run_on (size_t cpu)
{
  cpu_set_t one;
  CPU_ZERO (&one);
  CPU_SET (cpu, &one);
  if (sched_setaffinity (0, sizeof (one), &one) != 0)
    fail ("sched_setaffinity");
}

void
run_anywhere ()
{
  cpu_set_t all;
  CPU_ZERO (&all);
  for (const size_t cpu : processors ())
    CPU_SET (cpu, &all);
  (void)sched_setaffinity (0, sizeof (all), &all);
}

// A child that holds `count` record locks, a line each in /proc/locks, taken on `cpu`, until it
// is ended: a thousand a file, as Linux looks through all the locks of a file for each it adds.
pid_t
start_padding (const std::string &file, int count, size_t cpu)
{
  int ready[2];
  if (pipe (ready) != 0)
    fail ("pipe");
  const pid_t pid = fork ();
  if (pid == 0)
    {
      // Of the descriptors it keeps none but its pipe: not the held folder's.
      const unsigned kept = static_cast<unsigned> (ready[1]);
      if (close_range (3, kept - 1, 0) != 0 || close_range (kept + 1, ~0U, 0) != 0)
        _exit (1);
      run_on (cpu);
      for (int taken = 0; taken < count;)
        {
          const std::string name = file + "." + std::to_string (taken / 1000);
          const int fd = open (name.c_str (), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
          for (int i = 0; fd >= 0 && i < 1000 && taken < count; ++i, ++taken)
            if (!set_record_lock (fd, 2 * static_cast<off_t> (i)))
              _exit (1);
          if (fd < 0)
            _exit (1);
        }
      if (write (ready[1], "", 1) != 1)
        _exit (1);
      for (;;)
        pause ();
    }
  close (ready[1]);
  char byte;
  const bool held = read (ready[0], &byte, 1) == 1;
  close (ready[0]);
  if (!held)
    throw std::runtime_error ("the padding's locks were not taken");
  return pid;
}

void
end (pid_t pid)
{
  kill (pid, SIGKILL);
  waitpid (pid, nullptr, 0);
}

// A started command, its output and errors on pipes.
struct Started
{
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Started
start (const std::vector<std::string> &argv, const std::string &folder)
{
  int out[2];
  int err[2];
  if (pipe2 (out, O_CLOEXEC) != 0 || pipe2 (err, O_CLOEXEC) != 0)
    fail ("pipe2");
  Started started;
  started.pid = fork ();
  if (started.pid == 0)
    {
      std::vector<char *> args (argv.size () + 1, nullptr);
      std::transform (argv.begin (), argv.end (), args.begin (),
                      [] (const std::string &arg) { return const_cast<char *> (arg.c_str ()); });
      if (chdir (folder.c_str ()) != 0 || dup2 (out[1], 1) < 0 || dup2 (err[1], 2) < 0)
        _exit (125);
      execvp (args[0], args.data ());
      _exit (127);
    }
  close (out[1]);
  close (err[1]);
  started.out = out[0];
  started.err = err[0];
  return started;
}

// Reads what the command writes until `done` says so of its errors so far (or, with `out_too`,
// until its output begins), or until `limit` milliseconds since `since`: the moment it was so.
template <class Done>
double
read_until (Started &run, Clock::time_point since, double limit, std::string &errors, Done done,
            bool out_too = false)
{
  for (;;)
    {
      if (done (errors))
        return milliseconds_since (since);
      const double left = limit - milliseconds_since (since);
      if (left <= 0)
        return -1;
      struct pollfd fds[2] = { { run.err, POLLIN, 0 }, { run.out, POLLIN, 0 } };
      if (poll (fds, out_too ? 2 : 1, static_cast<int> (left) + 1) <= 0)
        continue;
      if (out_too && (fds[1].revents & (POLLIN | POLLHUP)) != 0)
        return milliseconds_since (since);
      if ((fds[0].revents & (POLLIN | POLLHUP)) != 0)
        {
          char buffer[4096];
          const ssize_t got = read (run.err, buffer, sizeof (buffer));
          if (got <= 0)
            return -1;
          errors.append (buffer, static_cast<size_t> (got));
        }
    }
}

// Waits for the command's end; its milliseconds since `since`.
double
finish (const Started &run, Clock::time_point since)
{
  char buffer[4096];
  while (read (run.out, buffer, sizeof (buffer)) > 0)
    ;
  waitpid (run.pid, nullptr, 0);
  const double took = milliseconds_since (since);
  close (run.out);
  close (run.err);
  return took;
}

// The processor time of a process so far, in milliseconds, and its wake-ups (context switches).
struct Spent
{
  double processor = 0;
  long wakeups = 0;
};

Spent
spent_by (pid_t pid)
{
  Spent spent;
  std::ifstream schedstat ("/proc/" + std::to_string (pid) + "/schedstat");
  double nanoseconds = 0;
  if (schedstat >> nanoseconds)
    spent.processor = nanoseconds / 1e6;
  std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
  for (std::string line; std::getline (status, line);)
    if (line.find ("ctxt_switches:") != std::string::npos)
      spent.wakeups += std::atol (line.substr (line.find (':') + 1).c_str ());
  return spent;
}

double
median (std::vector<double> values)
{
  values.erase (std::remove (values.begin (), values.end (), -1), values.end ());
  if (values.empty ())
    return -1;
  std::sort (values.begin (), values.end ());
  const size_t middle = values.size () / 2;
  return values.size () % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Waited
{
  std::vector<double> first_line, named, processor_a_second, wakeups_a_second, to_report;
};

const int held_milliseconds = 600;

// Takes the folder's lock: the descriptor that holds it.
int
hold (const std::string &folder)
{
  const int lock = open (folder.c_str (), O_RDONLY | O_CLOEXEC);
  if (lock < 0 || flock (lock, LOCK_EX) != 0)
    fail ("the folder's lock");
  return lock;
}

// One wait of one command for the folder that `lock` holds, let go after 0.6 seconds.
void
wait_once (const std::vector<std::string> &argv, const std::string &folder, int lock, bool checker,
           Waited &waited)
{
  const Clock::time_point started_at = Clock::now ();
  Started run = start (argv, folder);
  std::string errors;
  if (checker)
    {
      waited.first_line.push_back (
          read_until (run, started_at, 20000, errors,
                      [] (const std::string &e) { return e.find ('\n') != std::string::npos; }));
      waited.named.push_back (
          read_until (run, started_at, 20000, errors, [] (const std::string &e) {
            return e.find ("the holder is") != std::string::npos
                   || e.find ("cannot be told") != std::string::npos;
          }));
    }
  // The wait itself, from a moment after its start to just before the release.
  std::this_thread::sleep_for (std::chrono::milliseconds (200));
  const Spent before = spent_by (run.pid);
  const Clock::time_point from = Clock::now ();
  std::this_thread::sleep_for (std::chrono::milliseconds (held_milliseconds - 200));
  const Spent after = spent_by (run.pid);
  const double seconds = milliseconds_since (from) / 1000;
  waited.processor_a_second.push_back ((after.processor - before.processor) / seconds);
  waited.wakeups_a_second.push_back (static_cast<double> (after.wakeups - before.wakeups)
                                     / seconds);
  const Clock::time_point released = Clock::now ();
  close (lock);
  if (checker)
    waited.to_report.push_back (read_until (
        run, released, 20000, errors, [] (const std::string &) { return false; }, true));
  const double ended = finish (run, released);
  if (!checker)
    waited.to_report.push_back (ended);
}

// How long the checker and flock(1) each wait for a holder that never lets go, side by side.
std::pair<double, double>
given_up_after (const std::vector<std::string> &checker, const std::vector<std::string> &flock_tool,
                const std::string &folder)
{
  const Clock::time_point started_at = Clock::now ();
  const Started by_checker = start (checker, folder);
  const Started by_flock = start (flock_tool, folder);
  // Each end is timed as it comes, whichever comes first; neither writes more than a pipe holds.
  std::pair<double, double> took = { -1, -1 };
  for (int ended = 0; ended < 2;)
    {
      const pid_t pid = waitpid (-1, nullptr, 0);
      if (pid < 0)
        break;
      if (pid == by_checker.pid || pid == by_flock.pid)
        {
          (pid == by_checker.pid ? took.first : took.second) = milliseconds_since (started_at);
          ++ended;
        }
    }
  for (const Started &run : { by_checker, by_flock })
    {
      close (run.out);
      close (run.err);
    }
  return took;
}

// A child that takes and drops a lock of its own for a second, then writes to `report` how many
// times a second it did.
pid_t
start_bystander (const std::string &file, int report)
{
  const pid_t pid = fork ();
  if (pid == 0)
    {
      const int fd = open (file.c_str (), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      long count = 0;
      const Clock::time_point from = Clock::now ();
      while (fd >= 0 && milliseconds_since (from) < 1000)
        for (int i = 0; i < 1000; ++i, ++count)
          if (flock (fd, LOCK_EX) != 0 || flock (fd, LOCK_UN) != 0)
            _exit (1);
      const double rate = static_cast<double> (count) / (milliseconds_since (from) / 1000);
      if (write (report, &rate, sizeof (rate)) != sizeof (rate))
        _exit (1);
      _exit (0);
    }
  return pid;
}

// The bystander's rate while `queued` commands wait for the folder, held throughout.
double
bystander_rate (const std::vector<std::string> &argv, const std::string &folder,
                const std::string &scratch, int queued)
{
  const int lock = hold (folder);
  int report[2];
  if (pipe (report) != 0)
    fail ("pipe");
  const pid_t bystander = start_bystander (scratch + "/bystander", report[1]);
  std::vector<Started> runs;
  for (int i = 0; i < queued; ++i)
    runs.push_back (start (argv, folder));
  double rate = -1;
  if (read (report[0], &rate, sizeof (rate)) != sizeof (rate))
    rate = -1;
  waitpid (bystander, nullptr, 0);
  close (report[0]);
  close (report[1]);
  // The queue is ended unrun: its checks are not the wait's cost.
  for (const Started &run : runs)
    kill (run.pid, SIGTERM);
  for (const Started &run : runs)
    finish (run, Clock::now ());
  close (lock);
  return rate;
}

void
print_row (const char *what, const char *unit, double checker, double flock_tool)
{
  const auto shown = [] (double value) {
    char text[32];
    if (value < 0)
      (void)snprintf (text, sizeof (text), "-");
    else
      (void)snprintf (text, sizeof (text), "%.3f", value);
    return std::string (text);
  };
  std::printf ("%-58s %-8s %14s %14s\n", what, unit, shown (checker).c_str (),
               shown (flock_tool).c_str ());
  std::fflush (stdout);
}

} // namespace

int
main (int argc, char **argv)
try
  {
    if (argc < 2)
      {
        std::fprintf (stderr, "usage: bench_lock_wait CHECKER [ROUNDS]\n");
        return 2;
      }
    char *found = realpath (argv[1], nullptr);
    if (found == nullptr)
      fail (argv[1]);
    const std::string checker = found;
    std::free (found);
    const int rounds = argc > 2 ? std::atoi (argv[2]) : 1;
    char scratch_template[] = "/tmp/bench_lock_wait.XXXXXX";
    const char *made = mkdtemp (scratch_template);
    if (made == nullptr)
      fail ("mkdtemp");
    const std::string scratch = made;
    const std::string folder = scratch + "/run";
    if (mkdir (folder.c_str (), 0755) != 0)
      fail ("mkdir");
    const std::vector<std::string> checker_argv = { checker };
    const std::vector<std::string> flock_argv = { "flock", "-w", "10", ".", "true" };
    const std::vector<size_t> cpus = processors ();

    std::printf ("%-58s %-8s %14s %14s\n", "", "", "win32_test", "flock -w 10");
    struct Padding
    {
      int count;
      bool late;
    };
    for (const Padding padding :
         { Padding{ 0, false }, Padding{ 10000, false }, Padding{ 10000, true },
           Padding{ 100000, false }, Padding{ 100000, true } })
      {
        // Early: the padding on the last processor, the holder's lock on the first.  Late: both
        // on the last, the padding taken after the holder's lock, which it is listed ahead of.
        run_on (padding.late ? cpus.back () : cpus.front ());
        Waited by_checker;
        Waited by_flock;
        for (int round = 0; round < rounds; ++round)
          {
            for (const bool is_checker : { true, false })
              {
                const int lock = hold (folder);
                const pid_t pad = padding.count > 0 ? start_padding (scratch + "/padding",
                                                                     padding.count, cpus.back ())
                                                    : -1;
                wait_once (is_checker ? checker_argv : flock_argv, folder, lock, is_checker,
                           is_checker ? by_checker : by_flock);
                if (pad > 0)
                  end (pad);
              }
          }
        run_anywhere ();
        char title[96];
        const std::string at = padding.count == 0
                                   ? "no other lock"
                                   : std::to_string (padding.count) + " locks, the holder's line "
                                         + (padding.late ? "late" : "early");
        (void)snprintf (title, sizeof (title), "at %s:", at.c_str ());
        std::printf ("%s\n", title);
        print_row ("  time to the first line", "ms", median (by_checker.first_line), -1);
        print_row ("  time to the holder's name", "ms", median (by_checker.named), -1);
        print_row ("  processor time a second waited", "ms", median (by_checker.processor_a_second),
                   median (by_flock.processor_a_second));
        print_row ("  wake-ups a second waited", "", median (by_checker.wakeups_a_second),
                   median (by_flock.wakeups_a_second));
        print_row ("  from the release to the report's start (flock: its end)", "ms",
                   median (by_checker.to_report), median (by_flock.to_report));
      }
    {
      run_on (cpus.back ());
      const int lock = hold (folder);
      const pid_t pad = start_padding (scratch + "/padding", 100000, cpus.back ());
      run_anywhere ();
      const auto [by_checker, by_flock] = given_up_after (checker_argv, flock_argv, folder);
      end (pad);
      close (lock);
      print_row ("given up on a holder that keeps it, at 100,000 locks", "ms", by_checker,
                 by_flock);
    }
    for (const int padding : { 0, 10000 })
      for (const int queued : { 10, 100 })
        {
          const pid_t pad
              = padding > 0 ? start_padding (scratch + "/padding", padding, cpus.back ()) : -1;
          std::vector<double> by_checker;
          std::vector<double> by_flock;
          for (int round = 0; round < rounds; ++round)
            {
              by_checker.push_back (bystander_rate (checker_argv, folder, scratch, queued));
              by_flock.push_back (bystander_rate (flock_argv, folder, scratch, queued));
            }
          if (pad > 0)
            end (pad);
          char title[96];
          (void)snprintf (title, sizeof (title), "a bystander's locks a second, %d runs queued, %s",
                          queued, padding > 0 ? "10,000 locks" : "no other lock");
          print_row (title, "", median (by_checker), median (by_flock));
          std::printf ("%-58s %-8s %14.3f\n", "  beside win32_test over beside flock", "",
                       median (by_checker) / median (by_flock));
        }
    for (int file = 0; file < 100; ++file)
      (void)std::remove ((scratch + "/padding." + std::to_string (file)).c_str ());
    (void)std::remove ((scratch + "/bystander").c_str ());
    (void)rmdir (folder.c_str ());
    (void)rmdir (scratch.c_str ());
    return 0;
  }
catch (const std::exception &error)
  {
    std::fprintf (stderr, "bench_lock_wait: %s\n", error.what ());
    return 1;
  }
