// SPDX-License-Identifier: MIT
// The folder's lock held by another process, as `flock . win32_test`, a run stopped with Ctrl-Z
// or a queue of runs holds it: the run says at once that it waits, then for whom, and waits in
// flock() itself, woken by nothing but its timer: 10 seconds of clock time for one holder from
// its first try, however little processor time it is given, whatever signals cut the wait short
// and however long a look for the holder takes, and on for as long as the lock changes hands.
// Given up, it has run no check and touched none of the files an earlier run left under the
// scratch names.  Every run is traced, and the bounds it must keep are judged by the trace's own
// clock and its count of calls, which a busy machine cannot put out: the suite gives the same
// verdicts under the load of `load` (docs/testing.md).
#include "harness.h"
#include "record_lock.h"
#include "report.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace
{

using harness::operator<<;

enum class Holding
{
  by_this_test,        // this test's own process holds the lock for `held_seconds`, then lets it go
  by_an_ended_process, // a child of this test takes it through this test's descriptor and ends
                       // at once; the test lets it go after `held_seconds`
  by_a_queue,          // flock(1) processes one after another for 15 seconds: a queue that moves
  by_a_strange_name,   // a child of this test whose name holds bytes that a terminal would obey
};

enum class Start
{
  plain,
  idle_beside_busy_loop,   // SCHED_IDLE on one processor, beside a loop that never yields it
  large_timer_slack,       // a timer slack of 40 ms, inherited, as systemd's TimerSlackNSec= sets
  timer_refused,           // strace refuses the interval timer
  alarm_blocked,           // the caller blocks the timer's signal (env --block-signal=ALRM)
  cut_every_millisecond,   // strace cuts 3000 waits in flock() short, a millisecond each, as a
                           // library's interval timer whose handler does not restart calls would
  cut_at_once,             // strace cuts every wait in flock() short at once, as a sandbox might
  first_listing_cut,       // strace ends the first read of /proc/locks at once, as a pass over a
                           // busy machine's list misses a line that moved up
  look_out_of_time,        // the first read of /proc/locks takes 3 seconds and gives nothing, as
                           // on a busy machine with thousands of locks: the look's time is over
  list_always_empty,       // strace ends every read of /proc/locks at once: the list never shows
                           // the holder, as one outside a PID namespace of the run's own
  first_try_slow,          // the first try of the lock takes 3 seconds, so that the look for the
                           // holder begins after them
  check_at_the_bound_slow, // the read of the holder's fdinfo at the bound takes 5 seconds,
                           // while the holder lets go
  clock_stands_still,      // under faketime, whose monotonic clock stands still
  long_list_holder_last,   // /proc/locks is long (3000 locks of another process ahead of the
                           // holder's) and each read of it takes 300 ms, as on a busy machine
  long_list_holder_first,  // the same, with the holder's lock first in the list
};

// What the run says of the holder.
enum class Told
{
  holder,           // who holds it (or that the process that took it has ended)
  untold,           // that the holder cannot be told
  holder_or_untold, // either: given next to no processor time on a loaded machine, a look
                    // through its thousands of locks may not end in the time it has
  nothing,          // nothing: the lock was let go during the look, which took it
};

struct HeldLock
{
  const char *name;
  Holding holding;
  int held_seconds;
  Start start;
  std::string gives_up;    // the line with which the run gives up, or "" where it runs
  double at_least_seconds; // how long the run takes at least, by this test's clock
  Told told = Told::holder;
  int tries = 0;  // the count of its tries of the lock, where the case fixes it
  int passes = 0; // the count of its passes over /proc/locks, where the case fixes it
};

class FolderLock : public testing::TestWithParam<HeldLock>
{
};

// A loop that keeps one processor busy for as long as it lives.
class BusyLoop
{
public:
  explicit BusyLoop (size_t processor)
      : spinning_ ([this, processor] {
          cpu_set_t one;
          CPU_ZERO (&one);
          CPU_SET (processor, &one);
          pthread_setaffinity_np (pthread_self (), sizeof (one), &one);
          while (!done_.load ())
            ;
        })
  {
  }
  ~BusyLoop ()
  {
    done_ = true;
    spinning_.join ();
  }
  BusyLoop (const BusyLoop &) = delete;
  BusyLoop &operator= (const BusyLoop &) = delete;

private:
  std::atomic<bool> done_{ false };
  std::thread spinning_;
};

// A child of this test's that holds `count` POSIX record locks on `file`, one a byte at every
// other byte, so that each is a line of /proc/locks, for as long as it lives; it takes them on
// `processor`.
class LockPadding
{
public:
  LockPadding (const std::string &file, int count, size_t processor)
  {
    int ready[2];
    if (pipe2 (ready, O_CLOEXEC) != 0)
      throw std::runtime_error ("pipe2");
    pid_ = fork ();
    if (pid_ == 0)
      {
        // Of this process's descriptors it keeps none but its pipe: not the held folder's.
        const unsigned kept = static_cast<unsigned> (ready[1]);
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (processor, &one);
        if (close_range (3, kept - 1, 0) != 0 || close_range (kept + 1, ~0U, 0) != 0
            || sched_setaffinity (0, sizeof (one), &one) != 0)
          _exit (1);
        const int fd = open (file.c_str (), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        for (int i = 0; fd >= 0 && i < count; ++i)
          if (!set_record_lock (fd, 2 * static_cast<off_t> (i)))
            _exit (1);
        if (write (ready[1], "", 1) != 1)
          _exit (1);
        for (;;)
          pause ();
      }
    close (ready[1]);
    char byte;
    const bool held = pid_ > 0 && read (ready[0], &byte, 1) == 1;
    close (ready[0]);
    if (!held)
      throw std::runtime_error ("the padding's locks were not taken");
  }
  ~LockPadding ()
  {
    kill (pid_, SIGKILL);
    waitpid (pid_, nullptr, 0);
  }
  LockPadding (const LockPadding &) = delete;
  LockPadding &operator= (const LockPadding &) = delete;

private:
  pid_t pid_ = -1;
};

// What the trace of a waiting run shows, on the trace's own clock (strace's relative timestamps,
// of the monotonic clock, summed): when the run opened its folder, which it does just before its
// clock's first reading; each try of the lock, when it was made, whether it waited (no
// LOCK_NB) and whether it took the lock; when its timer rang; when each pass over /proc/locks
// began, whether one began before the run said that it waits, and when it said who holds it
// (where its writes are traced); and, where its reads are traced, how many reads each pass made,
// and the least that a read asked for.
struct Try
{
  double at;
  bool waits;
  bool took;
};

struct Tries
{
  double folder_opened = -1;
  double holder_said = -1;
  std::vector<Try> made;
  std::vector<double> rings;
  std::vector<double> passes;
  bool looked_before_saying = false;
  std::vector<int> reads_of_passes;
  long least_read_asked = -1;
  std::string first_read; // what the trace shows of the list's first page (its first bytes)

  size_t
  waits () const
  {
    return static_cast<size_t> (std::count_if (
        made.begin (), made.end (), [] (const Try &made_try) { return made_try.waits; }));
  }
  bool
  took_the_lock () const
  {
    return !made.empty () && made.back ().took;
  }
  // The first try that waited, or none.
  const Try *
  first_wait () const
  {
    const auto found = std::find_if (made.begin (), made.end (),
                                     [] (const Try &made_try) { return made_try.waits; });
    return found != made.end () ? &*found : nullptr;
  }
};

// The trace is strace's with -f, a line a call or a signal, each led by its process's number:
// the run's is the one that tries the lock (not a wrapper's before it, nor a listing's).
Tries
tries_in (const std::string &log)
{
  std::istringstream trace (harness::read_file (log));
  Tries tries;
  std::string run;
  double now = 0;
  bool said = false;
  for (std::string line; std::getline (trace, line);)
    {
      std::istringstream fields (line);
      std::string pid;
      double since = 0;
      std::string call;
      fields >> pid >> since;
      std::getline (fields >> std::ws, call);
      now += since;
      const bool is_try = call.rfind ("flock(", 0) == 0;
      if (run.empty () && is_try)
        run = pid;
      if (!run.empty () && pid != run)
        continue;
      const bool ends_well = call.size () >= 4 && call.compare (call.size () - 4, 4, " = 0") == 0;
      if (call.rfind ("openat(AT_FDCWD, \".\",", 0) == 0 && tries.made.empty ())
        tries.folder_opened = now;
      else if (call.rfind ("openat(AT_FDCWD, \"/proc/locks\"", 0) == 0)
        {
          tries.looked_before_saying = tries.looked_before_saying || !said;
          tries.passes.push_back (now);
          tries.reads_of_passes.push_back (0);
        }
      else if (call.rfind ("read(", 0) == 0 && !tries.reads_of_passes.empty ())
        {
          // read(FD, "TEXT"..., ASKED) = GOT
          ++tries.reads_of_passes.back ();
          const long asked = std::stol (call.substr (call.rfind (", ") + 2));
          if (tries.least_read_asked < 0 || asked < tries.least_read_asked)
            tries.least_read_asked = asked;
          const size_t text = call.find ('"');
          if (tries.first_read.empty () && text != std::string::npos)
            tries.first_read = call.substr (text + 1, call.find ('"', text + 1) - text - 1);
        }
      else if (call.rfind ("write(2, \"win32_test: another process", 0) == 0)
        said = true;
      else if (call.rfind ("write(2, ", 0) == 0 && said && tries.holder_said < 0)
        tries.holder_said = now;
      else if (call.rfind ("--- SIGALRM ", 0) == 0)
        tries.rings.push_back (now);
      else if (is_try)
        tries.made.push_back (Try{ now, call.find ("LOCK_NB") == std::string::npos, ends_well });
      else if (call.rfind ("<... flock resumed>", 0) == 0 && !tries.made.empty ())
        tries.made.back ().took = ends_well;
    }
  return tries;
}

// The lines of a trace about the run's first try of the lock, to show what a failing one said.
std::string
first_tries_in (const std::string &log)
{
  std::istringstream trace (harness::read_file (log));
  std::vector<std::string> lines;
  size_t first_try = 0;
  for (std::string line; std::getline (trace, line);)
    {
      lines.push_back (line);
      if (first_try == 0 && line.find ("flock(") != std::string::npos)
        first_try = lines.size ();
    }
  std::string shown;
  for (size_t i = first_try > 5 ? first_try - 5 : 0; i < lines.size () && i < first_try + 30; ++i)
    shown += lines[i] + "\n";
  return shown;
}

// Whether the run's first look for the holder took the whole 2 seconds it has: its line about
// the holder came 2 seconds or more after the folder's open, which is just before the clock's
// first reading; or, where the writes are not traced, its first wait began 1.9 seconds or more
// after its first try, which follows that reading by a moment.
bool
first_look_out_of_time (const Tries &tries)
{
  if (tries.folder_opened >= 0 && tries.holder_said >= 0)
    return tries.holder_said - tries.folder_opened >= 2.0;
  const Try *first_wait = tries.first_wait ();
  return first_wait != nullptr && first_wait->at - tries.made.front ().at >= 1.9;
}

// Whether its look at the bound took the whole 2 seconds: its last try came 1.9 seconds or more
// after the first pass over /proc/locks that followed the first ring.
bool
bound_look_out_of_time (const Tries &tries)
{
  if (tries.rings.empty ())
    return false;
  const auto pass = std::find_if (tries.passes.begin (), tries.passes.end (),
                                  [&tries] (double at) { return at > tries.rings.front (); });
  return pass != tries.passes.end () && tries.made.back ().at - *pass >= 1.9;
}

// The bounds, as the run kept them by its timer, which it sets from its clock's reading just
// after the folder's open.
void
expect_within_the_bounds (const HeldLock &held, const Tries &tries, bool gave_up, bool look_ran_out)
{
  ASSERT_FALSE (tries.made.empty ()) << "no try of the lock in the trace";
  EXPECT_FALSE (tries.made.front ().waits) << "the first try waited";
  // The counts that a case fixes are those of a first pass that finds the holder: where, on a
  // busy machine, the look ran out of its 2 seconds short of the holder's line, they are not.
  if (held.tries > 0 && !look_ran_out)
    {
      EXPECT_EQ (tries.made.size (), static_cast<size_t> (held.tries));
    }
  if (held.passes > 0 && !look_ran_out)
    {
      EXPECT_EQ (tries.passes.size (), static_cast<size_t> (held.passes));
    }
  // A look always makes its first pass, however late it begins.
  if (held.passes > 0)
    {
      EXPECT_GE (tries.passes.size (), 1U);
    }
  if (tries.folder_opened >= 0)
    {
      EXPECT_FALSE (tries.looked_before_saying) << "the run looked for the holder before it said "
                                                   "that it waits";
    }
  // Waiting is waiting in flock(): the run wakes for its timer alone, once each 10 seconds, but
  // where the case cuts its waits short.
  if (held.start != Start::cut_every_millisecond && held.start != Start::cut_at_once)
    {
      EXPECT_LE (tries.waits (), tries.rings.size () + 1);
    }
  // Where the list is long and slow to read: each read asks for a page at least, as much as
  // Linux hands out at once; a look stops at the holder's line (which locks of other processes
  // taken since may have pushed into the second or third page, not the 45th), and a pass as
  // soon as the look's 2 seconds are over, here after 7 reads of 300 ms.
  if (held.start == Start::long_list_holder_first || held.start == Start::long_list_holder_last)
    {
      EXPECT_GE (tries.least_read_asked, 4096);
      ASSERT_FALSE (tries.reads_of_passes.empty ());
      for (const int reads : tries.reads_of_passes)
        EXPECT_LE (reads, 8);
      if (held.start == Start::long_list_holder_first && !look_ran_out)
        {
          EXPECT_LE (tries.reads_of_passes.front (), 3);
        }
    }
  // A look that never finds the holder pauses between its later passes: 16 passes, spread over
  // more than a second.
  if (held.start == Start::list_always_empty && !tries.passes.empty ())
    {
      EXPECT_GE (tries.passes.back () - tries.passes.front (), 1.0);
    }
  if (!gave_up || held.gives_up != report::lock_given_up)
    return;
  // Its timer rang once the 10 seconds since the first try were over, the look for the holder
  // included (by a second at most, for the moments a busy machine puts between the run's calls;
  // but at SCHED_IDLE beside a busy loop, which may wait longer to be let run), and the run gave
  // up on the holder that its look at the start found: with no pass over the list after the
  // ring, which at 100,000 locks would take seconds more.
  ASSERT_FALSE (tries.rings.empty ()) << "the timer never rang";
  if (tries.folder_opened >= 0)
    {
      EXPECT_GE (tries.rings.front () - tries.folder_opened, 10.0);
    }
  // Where the clock stands still, the run cannot count the look's time, and the timer rings 10
  // seconds after its wait began.
  const Try *first_wait = tries.first_wait ();
  const double counted_from = held.start == Start::clock_stands_still && first_wait != nullptr
                                  ? first_wait->at
                                  : tries.made.front ().at;
  if (held.start != Start::idle_beside_busy_loop)
    {
      EXPECT_LT (tries.rings.front () - counted_from, 11.0);
    }
  for (const double pass : tries.passes)
    EXPECT_LT (pass, tries.rings.front ()) << "a pass over /proc/locks after the timer rang";
}

TEST_P (FolderLock, IsWaitedForInClockTimeWhileItMoves)
{
  const HeldLock &held = GetParam ();
  harness::ScratchDir dir;
  harness::ScratchDir logs;
  for (const char *name : report::scratch_names)
    harness::write_file (dir / name, report::left_by_earlier_run);
  const std::string strace = harness::find_on_path ("strace");
  if (strace.empty ())
    GTEST_SKIP () << "strace is not installed";
  const std::string log = logs / "strace.log";
  Strings argv = { strace, "-o", log, "-qq", "--relative-timestamps=ns", "-f", "--seccomp-bpf" };
  // Where the run's reads of /proc/locks (or its first try) are made to fail or wait, only the
  // calls on the folder and on the list are traced.
  const auto on_the_list_with = [&argv, &dir] (const std::string &injection) {
    argv.insert (argv.end (), { "-P", dir.path (), "-P", "/proc/locks", "-e",
                                "trace=flock,openat,read,close", "-e", "inject=" + injection });
  };
  // The folder's descriptor of this test's, through which it holds the lock where it does.
  const int lock = open (dir.path ().c_str (), O_RDONLY | O_CLOEXEC);
  ASSERT_GE (lock, 0);
  const std::string holders_fdinfo
      = "/proc/" + std::to_string (getpid ()) + "/fdinfo/" + std::to_string (lock);
  switch (held.start)
    {
    case Start::first_listing_cut:
      on_the_list_with ("read:retval=0:when=1");
      break;
    case Start::look_out_of_time:
      on_the_list_with ("read:retval=0:delay_exit=3s:when=1");
      break;
    case Start::list_always_empty:
      on_the_list_with ("read:retval=0");
      break;
    case Start::first_try_slow:
      on_the_list_with ("flock:delay_exit=3s:when=1");
      break;
    case Start::long_list_holder_last:
    case Start::long_list_holder_first:
      on_the_list_with ("read:delay_exit=300ms");
      break;
    case Start::check_at_the_bound_slow:
      // Only the fdinfo of the descriptor through which this test holds the lock is read slowly.
      argv.insert (argv.end (), { "-P", dir.path (), "-P", holders_fdinfo, "-e",
                                  "trace=flock,openat,read", "-e", "inject=read:delay_exit=5s" });
      break;
    case Start::timer_refused:
      argv.insert (argv.end (), { "-e", "trace=openat,flock,write,setitimer", "-e",
                                  "inject=setitimer:error=EPERM" });
      break;
    case Start::cut_every_millisecond:
      // 1000 of them, over well before the timer rings, or the try at the bound would be cut too.
      argv.insert (argv.end (), { "-e", "trace=openat,flock,write", "-e",
                                  "inject=flock:error=EINTR:delay_enter=1ms:when=2..1001" });
      break;
    case Start::cut_at_once:
      // The timer is set in name only, so that only the count of cuts can end the wait.
      argv.insert (argv.end (),
                   { "-e", "trace=openat,flock,write,setitimer", "-e", "inject=setitimer:retval=0",
                     "-e", "inject=flock:error=EINTR:when=2+" });
      break;
    default:
      argv.insert (argv.end (), { "-e", "trace=openat,flock,write" });
    }
#ifdef WIN32_TEST_SANITIZED
  // LeakSanitizer stops a traced process: it needs to trace the process itself.
  argv.insert (argv.end (), { "-E", "ASAN_OPTIONS=detect_leaks=0" });
#endif
  std::unique_ptr<BusyLoop> busy;
  if (held.start == Start::idle_beside_busy_loop)
    {
      cpu_set_t allowed;
      ASSERT_EQ (sched_getaffinity (0, sizeof (allowed), &allowed), 0);
      size_t processor = 0;
      while (!CPU_ISSET (processor, &allowed))
        ++processor;
      const std::string taskset = harness::find_on_path ("taskset");
      const std::string chrt = harness::find_on_path ("chrt");
      if (taskset.empty () || chrt.empty ())
        GTEST_SKIP () << "taskset and chrt (util-linux) are not installed";
      argv.insert (argv.end (), { taskset, "-c", std::to_string (processor), chrt, "-i", "0" });
      busy = std::make_unique<BusyLoop> (processor);
    }
  else if (held.start == Start::clock_stands_still)
    {
      const std::string faketime = harness::find_on_path ("faketime");
      if (faketime.empty ())
        GTEST_SKIP () << "faketime is not installed";
#ifdef WIN32_TEST_SANITIZED
      GTEST_SKIP () << "faketime's clock hangs the sanitizers' start";
#endif
      argv.insert (argv.end (), { faketime, "-f", "+0 i0,0" });
    }
  else if (held.start == Start::alarm_blocked)
    argv.insert (argv.end (), { "env", "--block-signal=ALRM" });
  argv.push_back (harness::program ());

  // The holders: this process, a child of it that ends at once, or a queue of flock(1)
  // processes that share the lock, each for 3 seconds, each started 2 seconds after the one
  // before: the lock changes hands for 15 seconds and never comes free in between, so that the
  // run cannot take it early.
  long first_holder = getpid ();
  std::string holder_name = harness::own_process_name ();
  const std::string flock_tool = harness::find_on_path ("flock");
  const auto start_holder = [&flock_tool, &dir] {
    const pid_t pid = fork ();
    if (pid == 0)
      {
        execl (flock_tool.c_str (), "flock", "-s", dir.path ().c_str (), "sleep", "3", nullptr);
        _exit (127);
      }
    return pid;
  };
  std::vector<pid_t> queue;
  // A long list: 3000 locks of a child of this test's, listed ahead of the holder's or after
  // it.  Linux lists the locks taken on each processor together, processor by processor, the
  // last taken first: the padding is taken on the last processor this test may use, after the
  // holder's lock there, or before the holder's lock on the first.  Every other holder takes
  // its lock on the first, so that its line is among the first of the list whatever locks a
  // loaded machine holds, and a look reaches it in its first pass.
  cpu_set_t allowed;
  ASSERT_EQ (sched_getaffinity (0, sizeof (allowed), &allowed), 0);
  size_t first_processor = 0;
  while (!CPU_ISSET (first_processor, &allowed))
    ++first_processor;
  size_t last_processor = CPU_SETSIZE - 1;
  while (!CPU_ISSET (last_processor, &allowed))
    --last_processor;
  std::unique_ptr<LockPadding> padding;
  if (held.start == Start::long_list_holder_first)
    padding = std::make_unique<LockPadding> (logs / "padding", 3000, last_processor);
  cpu_set_t one;
  CPU_ZERO (&one);
  CPU_SET (held.start == Start::long_list_holder_last ? last_processor : first_processor, &one);
  ASSERT_EQ (sched_setaffinity (0, sizeof (one), &one), 0);
  switch (held.holding)
    {
    case Holding::by_this_test:
      ASSERT_EQ (flock (lock, LOCK_EX), 0);
      break;
    case Holding::by_a_strange_name:
      {
        int taken[2];
        ASSERT_EQ (pipe2 (taken, O_CLOEXEC), 0);
        const pid_t child = fork ();
        if (child == 0)
          {
            // ESC [2J clears a terminal; a backslash and a byte past ASCII.
            (void)prctl (PR_SET_NAME, "\033[2J\\x\377", 0, 0, 0);
            if (flock (lock, LOCK_EX) != 0 || write (taken[1], "", 1) != 1)
              _exit (1);
            for (;;)
              pause ();
          }
        close (taken[1]);
        char byte;
        ASSERT_EQ (read (taken[0], &byte, 1), 1);
        close (taken[0]);
        queue.push_back (child);
        first_holder = child;
        holder_name = "\\033[2J\\134x\\377";
        break;
      }
    case Holding::by_an_ended_process:
      {
        const pid_t taker = fork ();
        if (taker == 0)
          _exit (flock (lock, LOCK_EX) == 0 ? 0 : 1);
        int status = 0;
        ASSERT_EQ (waitpid (taker, &status, 0), taker);
        ASSERT_EQ (status, 0);
        first_holder = taker;
        break;
      }
    case Holding::by_a_queue:
      if (flock_tool.empty ())
        GTEST_SKIP () << "flock (util-linux) is not installed";
      queue.push_back (start_holder ());
      ASSERT_GT (queue.front (), 0);
      while (flock (lock, LOCK_EX | LOCK_NB) == 0)
        {
          flock (lock, LOCK_UN);
          std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
      first_holder = queue.front ();
      holder_name = "flock";
      break;
    }
  if (held.start == Start::long_list_holder_last)
    padding = std::make_unique<LockPadding> (logs / "padding", 3000, last_processor);
  ASSERT_EQ (sched_setaffinity (0, sizeof (allowed), &allowed), 0);
  // This process lets the lock go when its time is up, or at once when the run has ended; or it
  // starts the rest of the queue while the run goes on.
  std::promise<void> run_ended;
  auto released = std::async (std::launch::async, [&, lock, ended = run_ended.get_future ()] {
    if (held.holding != Holding::by_a_queue)
      ended.wait_for (std::chrono::seconds (held.held_seconds));
    close (lock);
    // The child with the strange name holds it too.
    for (const pid_t pid : queue)
      if (held.holding == Holding::by_a_strange_name)
        kill (pid, SIGKILL);
    for (int next = 1; held.holding == Holding::by_a_queue && next < 7
                       && ended.wait_for (std::chrono::seconds (2)) == std::future_status::timeout;
         ++next)
      queue.push_back (start_holder ());
  });

  // The run inherits the timer slack of the thread that starts it.
  const int slack = prctl (PR_GET_TIMERSLACK);
  if (held.start == Start::large_timer_slack)
    {
      ASSERT_EQ (prctl (PR_SET_TIMERSLACK, 40000000UL), 0);
    }
  const auto started = std::chrono::steady_clock::now ();
  const harness::Outcome outcome = harness::run (argv, dir.path ());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now () - started;
  prctl (PR_SET_TIMERSLACK, static_cast<unsigned long> (slack));
  run_ended.set_value ();
  released.get ();
  busy.reset ();
  for (const pid_t pid : queue)
    {
      kill (pid, SIGTERM);
      waitpid (pid, nullptr, 0);
    }

  const std::string named = held.holding == Holding::by_an_ended_process
                                ? report::lock_taken_by_ended (first_holder)
                                : report::lock_held_by (first_holder, holder_name);
  const Tries tries = tries_in (log);
  SCOPED_TRACE ("the trace about the first tries:\n" + first_tries_in (log));
  // On a busy machine a look for the holder may take its whole 2 seconds and not reach the
  // holder's line: the run then says that the holder cannot be told, where its trace shows the
  // look took them.  So told, it cannot follow a queue, and gives up on it after the bound; and
  // it gives a queue up where its look at the bound took its 2 seconds.
  // The case whose holder's line leads the list may find other processes' locks ahead of it
  // all the same (another suite's, on a processor the list shows first): its look may then run
  // out, and where the holder lets go meanwhile, the try after the look takes the lock with
  // nothing said of the holder.
  const bool led_by_others
      = held.start == Start::long_list_holder_first
        && tries.first_read.rfind ("1: FLOCK  ADVISORY  WRITE " + std::to_string (getpid ()) + " ",
                                   0)
               != 0;
  const bool untold = outcome.err.rfind (report::lock_held_untold, 0) == 0;
  const bool may_be_untold = held.told == Told::holder_or_untold
                             || (held.told == Told::holder && first_look_out_of_time (tries))
                             || led_by_others;
  const bool unnamed = led_by_others && outcome.err == report::lock_waiting;
  const std::string said = held.told == Told::untold || (untold && may_be_untold)
                               ? report::lock_held_untold
                           : held.told == Told::nothing || unnamed ? report::lock_waiting
                                                                   : named;
  const bool may_give_up = held.holding == Holding::by_a_queue
                           && ((untold && may_be_untold) || bound_look_out_of_time (tries));
  const bool gave_up = !held.gives_up.empty () || (may_give_up && outcome.exit_code == 1);
  if (gave_up)
    {
      EXPECT_EQ (outcome.out, "");
      EXPECT_EQ (outcome.err,
                 said + (held.gives_up.empty () ? report::lock_given_up : held.gives_up));
      EXPECT_EQ (outcome.exit_code, 1);
      EXPECT_EQ (dir.entries (),
                 (Strings{ "closed_write_test.txt", "fstat.dat", "stat_fstat.dat" }));
      for (const char *name : report::scratch_names)
        EXPECT_EQ (harness::read_file (dir / name), report::left_by_earlier_run) << name;
    }
  else
    {
      EXPECT_EQ (harness::normalize_listings (outcome.out), report::good_run);
      EXPECT_EQ (outcome.err, said);
      EXPECT_EQ (outcome.exit_code, 0);
      EXPECT_EQ (dir.entries (), Strings{});
    }
  // A busy machine makes a run longer, never shorter; one given up took the bound.
  EXPECT_GE (took.count (), gave_up && held.gives_up.empty () ? 9.9 : held.at_least_seconds);
  // Waiting is sleeping in flock(): a run that tried again and again would spend the 10 seconds
  // on the processor (but where strace cuts its waits short, and spends its own time on it).
  if (held.start != Start::cut_at_once && held.start != Start::cut_every_millisecond)
    {
      EXPECT_LT (outcome.processor_seconds, 2);
    }
  expect_within_the_bounds (held, tries, gave_up,
                            (untold && may_be_untold && held.told != Told::untold)
                                || led_by_others);
  EXPECT_EQ (tries.took_the_lock (), !gave_up);
}

INSTANTIATE_TEST_SUITE_P (
    Holds, FolderLock,
    testing::Values (
        HeldLock{ "released_while_waiting", Holding::by_this_test, 2, Start::plain, "", 1.5,
                  Told::holder, 0, 1 },
        // A try, a wait that the timer ends, a last try; one look for the holder, none at the
        // bound: the holder's own descriptors show that it holds the lock still.
        HeldLock{ "held_past_the_bound", Holding::by_this_test, 20, Start::plain,
                  report::lock_given_up, 9.9, Told::holder, 3, 1 },
        HeldLock{ "idle_beside_a_busy_loop", Holding::by_this_test, 40,
                  Start::idle_beside_busy_loop, report::lock_given_up, 9.9,
                  Told::holder_or_untold },
        HeldLock{ "large_timer_slack", Holding::by_this_test, 40, Start::large_timer_slack,
                  report::lock_given_up, 9.9 },
        HeldLock{ "timer_refused", Holding::by_this_test, 20, Start::timer_refused,
                  report::lock_cannot_wait (std::strerror (EPERM)), 0, Told::holder, 1 },
        // The run unblocks the timer's signal for the wait.
        HeldLock{ "its_signal_blocked_by_the_caller", Holding::by_this_test, 20,
                  Start::alarm_blocked, report::lock_given_up, 9.9 },
        // A cut wait is waited again, and the timer still ends it.
        HeldLock{ "cut_short_every_millisecond", Holding::by_this_test, 20,
                  Start::cut_every_millisecond, report::lock_given_up, 9.9 },
        // Cut short at once each time, and the timer not ringing: 20,000 cuts after the first
        // wait end it, where the run would otherwise spin for ever.
        HeldLock{ "cut_short_at_once", Holding::by_this_test, 20, Start::cut_at_once,
                  report::lock_cannot_wait (std::strerror (EINTR)), 0, Told::holder, 20002 },
        HeldLock{ "a_queue_that_moves", Holding::by_a_queue, 0, Start::plain, "", 14.5 },
        // The holder is still named, from a second pass that follows a try of the lock.
        HeldLock{ "first_listing_cut_short", Holding::by_this_test, 2, Start::first_listing_cut, "",
                  1.5, Told::holder, 3, 2 },
        // Let go during a look that finds no holder: the try that follows it takes the lock.
        HeldLock{ "let_go_during_the_first_look", Holding::by_this_test, 1, Start::look_out_of_time,
                  "", 2.5, Told::nothing, 2, 1 },
        // A holder that the list never shows: 16 passes, a try after each, then the holder not
        // told.
        HeldLock{ "holder_never_listed", Holding::by_this_test, 20, Start::list_always_empty,
                  report::lock_given_up, 9.9, Told::untold, 0, 16 },
        // A look that begins 3 seconds after the first try still has its 2 seconds.
        HeldLock{ "look_begun_late", Holding::by_this_test, 20, Start::first_try_slow,
                  report::lock_given_up, 9.9, Told::holder, 3, 1 },
        // The holder is not told, the wait is not made longer for it, and the waiting line came
        // before the look.
        HeldLock{ "look_out_of_time", Holding::by_this_test, 20, Start::look_out_of_time,
                  report::lock_given_up, 9.9, Told::untold, 4, 1 },
        // Let go while the run looks at the holder's descriptors at the bound: the lock is tried
        // once more, and the folder is not called still locked.
        HeldLock{ "let_go_during_the_check_at_the_bound", Holding::by_this_test, 12,
                  Start::check_at_the_bound_slow, "", 11.5, Told::holder, 3 },
        HeldLock{ "taken_by_a_process_that_ended", Holding::by_an_ended_process, 2, Start::plain,
                  "", 1.5 },
        // Its name comes escaped, not as the bytes that would clear the terminal.
        HeldLock{ "holder_with_a_strange_name", Holding::by_a_strange_name, 2, Start::plain, "",
                  1.5 },
        // The look gives up before the holder's line; the wait is not made longer for it.
        HeldLock{ "long_list_read_slowly", Holding::by_this_test, 20, Start::long_list_holder_last,
                  report::lock_given_up, 9.9, Told::untold, 0, 1 },
        // The look stops at the holder's line.
        HeldLock{ "long_list_holder_first", Holding::by_this_test, 2, Start::long_list_holder_first,
                  "", 1.5 },
        // Given up at the bound with no pass over the long list, which would take seconds.
        HeldLock{ "long_list_held_past_the_bound", Holding::by_this_test, 20,
                  Start::long_list_holder_first, report::lock_given_up, 9.9, Told::holder, 3, 1 },
        // The clock stands still: the timer ends the wait all the same.
        HeldLock{ "clock_stands_still", Holding::by_this_test, 60, Start::clock_stands_still,
                  report::lock_given_up, 9.9, Told::holder, 3 }),
    harness::CaseName ());

// Runs started at once in one folder, as a shell's `&`, `make -j` or a matrix of jobs starts
// them: each waits its turn and writes its report, however long the queue, and says whom it
// waited for.  A look for the holder that comes as one run lets go and the next has not yet taken
// the lock finds no holder; the try that follows takes the lock, or the next pass finds who has.
// Where the listings take 0.8 seconds a run, the queue outlasts the 10 seconds of one holder.
struct Burst
{
  const char *name;
  int runs;
  bool slow_listings = false;
  bool by_make = false;
  bool untold_too = false; // a run may say that the holder cannot be told
};

class RunsAtOnce : public testing::TestWithParam<Burst>
{
};

TEST_P (RunsAtOnce, EachWaitsItsTurnAndRuns)
{
  const Burst &burst = GetParam ();
  harness::ScratchDir dir;
  harness::ScratchDir logs;
  std::string path = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/bin:/bin";
  if (burst.slow_listings)
    {
      const std::string ls = harness::find_on_path ("ls");
      harness::write_file (logs / "ls", "#!/bin/sh\nsleep 0.4\nexec " + ls + " \"$@\"\n");
      ASSERT_EQ (chmod ((logs / "ls").c_str (), 0755), 0);
      path = logs.path () + ":" + path;
    }
  // One run, by its number: its lines and status go to files of that number, outside the folder.
  const std::string numbered = "'" + logs.path () + "/";
  harness::write_file (logs / "run", "cd '" + dir.path () + "' && PATH='" + path + "' '"
                                         + harness::program () + "' >" + numbered + "out.'$1 2>"
                                         + numbered + "err.'$1\necho $? >" + numbered
                                         + "status.'$1\n");
  const std::string one_run = "/bin/sh '" + logs / "run" + "' ";
  harness::Outcome started;
  if (burst.by_make)
    {
      const std::string make = harness::find_on_path ("make");
      if (make.empty ())
        GTEST_SKIP () << "make is not installed";
      std::string makefile = "all:";
      for (int i = 1; i <= burst.runs; ++i)
        makefile += " run" + std::to_string (i);
      makefile += "\nrun%:\n\t" + one_run + "$*\n";
      harness::write_file (logs / "Makefile", makefile);
      started = harness::run (
          { make, "-s", "-j", std::to_string (burst.runs), "-f", logs / "Makefile" }, logs.path ());
    }
  else
    started = harness::run ({ "/bin/sh", "-c",
                              "N=1; while [ $N -le " + std::to_string (burst.runs) + " ]; do "
                                  + one_run + "$N & N=$((N + 1)); done; wait" },
                            logs.path (), harness::Channel::pipes, {}, std::chrono::minutes (5));
  ASSERT_EQ (started.exit_code, 0) << started.err;

  // Whom a run waited for: a run of the burst, by any number; never a holder that cannot be
  // told, but where the row allows it.
  const std::string name = fs::path (harness::program ()).filename ().string ().substr (0, 15);
  const std::regex waiting (report::lock_waited_for (name, burst.untold_too));
  for (int i = 1; i <= burst.runs; ++i)
    {
      const std::string number = std::to_string (i);
      const std::string err = harness::read_file (logs / ("err." + number));
      EXPECT_EQ (harness::read_file (logs / ("status." + number)), "0\n") << "run " << i;
      EXPECT_EQ (harness::normalize_listings (harness::read_file (logs / ("out." + number))),
                 report::good_run)
          << "run " << i;
      EXPECT_TRUE (err.empty () || std::regex_match (err, waiting)) << "run " << i << ":\n" << err;
    }
  EXPECT_EQ (dir.entries (), Strings{});
}

INSTANTIATE_TEST_SUITE_P (Bursts, RunsAtOnce,
                          testing::Values (Burst{ "five", 5 }, Burst{ "twenty", 20 },
                                           // 300 looks at once queue behind one another on a
                                           // machine of two processors, each read of the list
                                           // holding up the rest: a look may run out of its 2
                                           // seconds, and its run not tell the holder.  Every
                                           // run runs all the same.
                                           Burst{ "three_hundred", 300, false, false, true },
                                           Burst{ "outlasting_one_holder", 14, true },
                                           Burst{ "make_j4", 4, false, true }),
                          harness::CaseName ());

} // namespace
