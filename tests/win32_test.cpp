// SPDX-License-Identifier: MIT
// win32_test: a sanity check of a few POSIX file functions where it runs, each on a scratch file
// in the current folder: 256 bytes, reopened and extended by 256 more, are 512 by fstat() and by
// a seek to the end; stat() and fstat() agree on a file open after a write; after fclose(), a
// write through its descriptor fails.  Exit status: 0 after a complete run, whatever the
// verdicts; 1 when no check ran or the report was lost.  Error lines name source lines: keep them.
#line 8 "tests/win32_test.cpp" // the name assertion stops give, whatever the build path or flags
// File lengths and offsets are 64-bit even where the platform's default off_t is not.
#define _FILE_OFFSET_BITS 64
#undef NDEBUG // the test data is written inside assert(), which must stay active in every build
// The C library's own headers, which a C runtime without a C++ library (musl) has too.
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

// The platform's differences.  Every descriptor the program opens is closed on exec, so that
// the listing shell inherits the standard three alone.
#ifdef _WIN32
#include <io.h>
// msvcrt has no symbolic links to refuse (lstat is stat) and no flock; O_NOINHERIT is its
// close-on-exec, "N" fopen's (no "x"), and it takes _IOLBF for _IOFBF: the report is unbuffered.
#define O_NOFOLLOW 0
#define O_CLOEXEC O_NOINHERIT
#define lstat stat
#ifndef stat // Microsoft's headers, unlike MinGW's, know no _FILE_OFFSET_BITS
#define stat _stat64
#define fstat _fstat64
#define lseek _lseeki64
#endif
static const char null_device[] = "NUL";
static const char stream_mode[] = "wN";
static const int report_buffering = _IONBF;
#else
#include <dirent.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
static const char null_device[] = "/dev/null";
static const char stream_mode[] = "wxe";
static const int report_buffering = _IOLBF;
#endif
static_assert (sizeof (lseek (0, 0, SEEK_END)) == 8 && sizeof (stat::st_size) == 8);

// Both append checks write two blocks and expect a file of twice the block's length.
static const int block_size = 256;
static const long long expected_length = 2LL * block_size;
static const char listing_prefix[] = "ls -l";
static const char append_file[] = "fstat.dat";

// The report: say() writes a line as puts() does, report() formatted text as printf() does,
// flush_report() sends it all out; each keeps the first reason the output failed, for the end.
static void say (const char *text);
[[gnu::format (printf, 1, 2)]] static void report (const char *format, ...);
static void flush_report ();

// A listing's call, system() of the data block, comes here: a Ctrl-C that ends it ends the run.
static int system (char *command);
// So does every removal of a scratch file: one refused with EBUSY, as a network filesystem's
// client may for a moment after the close, is tried again; the C library's own is `(unlink)`.
static int remove_scratch (const char *name);
#define unlink(name) remove_scratch (name)

// Error lines: callers pass __LINE__ on the line of the call; errno is read straight after it.
static int create_scratch (const char *name, int line);
static int reopen_scratch (const char *name, int line);
static FILE *open_stream (const char *name, int line);
static bool query_failed (int result, const char *query, const char *error_line_end, int line);
static void print_verdict (bool correct);
// Around the checks: the runtime and the standard descriptors first, the report's last word.
static void set_up_runtime ();
static bool ready_to_run (int argc, char **argv);
static int finish_report ();
static void show_fstat_error ();
static void show_lseek_error ();
static void show_stat_fstat_error ();
static void write_to_closed_file ();

int
main (int argc, char **argv)
{
  // Before any file is opened, so that no scratch file or listing takes a standard number.
  set_up_runtime ();
  // The listings come from a child shell writing to the same output: line buffering keeps the
  // report in order in a pipe or a file too, and complete up to an assertion stop.
  (void)setvbuf (stdout, nullptr, report_buffering, BUFSIZ);
  if (!ready_to_run (argc, argv))
    return 1;
  say ("\n\n\n\nThis program shows up errors in the Win32 implementation of\n"
       "a couple of POSIX API functions on some versions of windoze.\n"
       "It can also be compiled on Linux (which works correctly) and\n"
       "other OSes just to provide a sanity check.\n");
  show_fstat_error ();
  show_lseek_error ();
  show_stat_fstat_error ();
  write_to_closed_file ();
  say ("\n\n");
  return finish_report ();
}

// A file of one block, reopened and extended by a second block at its end, must be two blocks
// long by fstat() on the still open descriptor.
static void
show_fstat_error ()
{
  static char data[block_size];
  struct stat status;
  long long length;
  int fd;

  say ("\n64 bit fstat() test.\n--------------------");
  report ("0) Create a file, write %d bytes and close it.\n", block_size);

  fd = create_scratch (append_file, __LINE__);
  if (fd < 0)
    return;
  assert (write (fd, data, sizeof (data)) > 0);
  close (fd);

  report ("1) Re-open file in read/write mode and write another %d bytes at the end.\n",
          block_size);

  // Neither created nor truncated again: the first block must stay.
  fd = reopen_scratch (append_file, __LINE__);
  if (fd < 0)
    return;
  lseek (fd, 0, SEEK_END);
  assert (write (fd, data, sizeof (data)) > 0);

  report ("2) Now use system (\"%s %s\") to show the file length.\n\n", listing_prefix,
          append_file);
  flush_report ();
  // Assembled in the data block, free after the writes; the exit status of ls is not judged.
  data[sizeof (data) - 1] = 0;
  strncpy (data, listing_prefix, sizeof (data) - 1);
  strncat (data, " ", sizeof (data) - 1 - strlen (data));
  strncat (data, append_file, sizeof (data) - 1 - strlen (data));
  assert (system (data) >= 0);
  say ("");
  say ("3) Now use fstat() to get the file length.");

  // Measured on the reopened descriptor, which is still open.
  if (query_failed (fstat (fd, &status), "fstat() returned error", "\n", __LINE__))
    {
      // The file stays, as after a wrong length.
      close (fd);
      return;
    }

  length = static_cast<long long> (status.st_size);
  report ("4) According to fstat(), the file length is %lld, ", length);
  close (fd);

  print_verdict (length == expected_length);
  // A file of the wrong length is left behind to be looked at.
  if (length == expected_length)
    unlink (append_file);
}

// The same append, measured by the position that a seek to the end returns: a runtime whose
// seek works on 32-bit offsets, or misses a block just appended, shows here.  The file is
// made anew, so one that a wrong fstat() verdict left behind does not disturb this check: the
// one left is removed first.
static void
show_lseek_error ()
{
  static char data[block_size];
  long long length;
  int fd;

  say ("\n64 bit lseek() test.\n--------------------");
  report ("0) Create a file, write %d bytes and close it.\n", block_size);

  fd = create_scratch (append_file, __LINE__);
  if (fd < 0)
    return;
  assert (write (fd, data, sizeof (data)) > 0);
  close (fd);

  report ("1) Re-open file in read/write mode and write another %d bytes at the end.\n",
          block_size);

  // Neither created nor truncated again: the first block must stay.
  fd = reopen_scratch (append_file, __LINE__);
  if (fd < 0)
    return;
  // This seek only places the write; the one that measures comes after the listing.
  lseek (fd, 0, SEEK_END);
  assert (write (fd, data, sizeof (data)) > 0);

  report ("2) Now use system (\"%s %s\") to show the file length.\n\n", listing_prefix,
          append_file);
  flush_report ();
  // Assembled in the data block, free after the writes; the exit status of ls is not judged.
  data[sizeof (data) - 1] = 0;
  strncpy (data, listing_prefix, sizeof (data) - 1);
  strncat (data, " ", sizeof (data) - 1 - strlen (data));
  strncat (data, append_file, sizeof (data) - 1 - strlen (data));
  assert (system (data) >= 0);
  say ("");
  say ("3) Now use lseek() to go to the end of the file.");

  // The measurement, still on the reopened descriptor.  A failing seek is not told apart from a
  // wrong one: it gives -1, which is shown and judged wrong like any other position.
  length = lseek (fd, 0, SEEK_END);
  report ("4) We are now at position %lld, ", length);
  close (fd);

  print_verdict (length == expected_length);
  // As in the fstat() check, a file of the wrong length stays.
  if (length == expected_length)
    unlink (append_file);
}

// The length of a freshly written file that is still open, asked for by name and by
// descriptor, must be the same both ways and not 0; it is not compared with 256.  A stat()
// that reads the directory entry, which some filesystems (NTFS among them) bring up to date
// only lazily while the file is open, shows here with a length by name that lags behind.
// Both lengths are the full 64-bit st_size, so that sizes which differ only above bit 31 are
// caught too.
static void
show_stat_fstat_error ()
{
  static char data[block_size];
  static const char scratch[] = "stat_fstat.dat";

  // One record serves both queries: the length by name is taken from it before fstat() fills
  // it again.
  struct stat status;
  int fd;

  say ("\nstat/fstat test.\n----------------");
  report ("0) Create a file and write %d bytes.\n", block_size);

  fd = create_scratch (scratch, __LINE__);
  if (fd < 0)
    return;
  // The descriptor stays open: both queries are made on an open file.
  assert (write (fd, data, sizeof (data)) > 0);

  say ("1) Now call stat and fstat on the file and retrieve the file lengths.");

  // On failure of either query: its error line, then the file is closed and removed all the same.
  if (!query_failed (stat (scratch, &status), "stat() failed", "\n\n", __LINE__))
    {
      const long long size_by_name = static_cast<long long> (status.st_size);

      // The descriptor is still open: a length by name that lags behind the one by descriptor
      // is the fault looked for here.
      if (!query_failed (fstat (fd, &status), "fstat() failed", "\n\n", __LINE__))
        {
          const long long size_by_descriptor = static_cast<long long> (status.st_size);
          report ("2) Size returned by stat and fstat is %lld and %lld, ", size_by_name,
                  size_by_descriptor);
          print_verdict (size_by_name != 0 && size_by_name == size_by_descriptor);
        }
    }
  // Closed and removed on every path once the file exists, after a failed query too.
  close (fd);
  unlink (scratch);
}

// Only shown, never judged: a query that fails leaves the zeroed record and so shows 0.
static void
print_file_size (const char *name)
{
  struct stat status = {};
  stat (name, &status);
  report ("   File size is %lld bytes.\n", static_cast<long long> (status.st_size));
}

// Closing a stream closes its descriptor, so a later write through that number must fail.
static void
write_to_closed_file ()
{
  static const char scratch[] = "closed_write_test.txt";
  FILE *stream;
  int fd;

  say ("\nWrite to closed file test.\n--------------------------");
  say ("0) First we open file for write using fopen().");

  stream = open_stream (scratch, __LINE__);
  if (stream == nullptr)
    return;

  say ("1) Now we grab the file descriptor fileno().");
  fd = fileno (stream);

  say ("2) Write some text via the file descriptor.");
  assert (write (fd, "a\n", 2) > 0);

  // Nothing may open a descriptor between the close and the second write, or the number could
  // be in use again: only a status query and output to the open standard output run here.
  say ("3) Now we close the file using fclose().");
  (void)fclose (stream);
  print_file_size (scratch);

  say ("4) Now write more data to the file descriptor which should fail.");
  if (write (fd, "b\n", 2) < 0)
    say ("5) Good, write returned an error code as it should have.");
  else
    {
      say ("5) Attempting to write to a closed file should have failed but didn't! *** WRONG ***");
      print_file_size (scratch);
    }
  unlink (scratch);
}

// The platform's differences for the code below.  Microsoft's headers have neither the POSIX
// numbers of the standard descriptors nor S_ISREG, and Windows keeps no owner, group or others:
// a file is read-only or not.  Its file identity is told below.
#ifndef STDIN_FILENO
#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#endif
#ifndef S_ISREG
#define S_ISREG(mode) (((mode)&_S_IFMT) == _S_IFREG)
#endif
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
static const int scratch_mode = _S_IREAD | _S_IWRITE;
#else
static const mode_t scratch_mode = 0644;
#endif

// The first reason that the report could not be written, or 0; errno is gone by the end.
static int report_error = 0;

static void
keep_report_error (bool failed)
{
  if (failed && report_error == 0)
    report_error = errno != 0 ? errno : EIO;
}

static void
say (const char *text)
{
  keep_report_error (puts (text) < 0);
}

// The listings write straight to the output, past the stream's buffer: whatever the C library
// does with the buffering asked for (dietlibc ignores it), the report so far goes out first.
static void
flush_report ()
{
  keep_report_error (fflush (stdout) != 0);
}

#ifndef _WIN32
// The first process of a PID namespace (a container's, started without an init) is given no
// signal that it has no handler for, its own raise() included: there Ctrl-C, Ctrl-\ and SIGTERM
// would be ignored, during the wait for the folder and the checks alike.  Each that the caller
// left at its default ends the run there by a handler of its own, with 128 + the signal, as a
// shell reports a process that a signal ended.
static void
end_at_once (int signal_number)
{
  _exit (128 + signal_number);
}

static void
end_on_interrupts_as_first_process ()
{
  if (getpid () != 1)
    return;
  static const int interrupts[] = { SIGINT, SIGQUIT, SIGTERM };
  for (const int signal_number : interrupts)
    {
      struct sigaction action;
      if (sigaction (signal_number, nullptr, &action) != 0 || action.sa_handler != SIG_DFL)
        continue;
      action = {};
      action.sa_handler = end_at_once;
      (void)sigemptyset (&action.sa_mask);
      (void)sigaction (signal_number, &action, nullptr);
    }
}
#endif

// The listings' calls pass the data block, a char array: this overload is a better match for it
// than the C library's system (const char *), which it calls.  system() ignores SIGINT and
// SIGQUIT in the caller while the shell runs, so a Ctrl-C (or Ctrl-\) at the terminal ends the
// listing alone; a shell ended by either signal then ends the run by the same signal, at once,
// as a well-behaved tool does, so that the shell, make or script above it sees the interrupt.
// The caller's disposition stands: a run started with the signal ignored goes on.
static int
system (char *command) // NOLINT(readability-non-const-parameter): the overload's whole point
{
  const char *const listing = command;
  const int status = ::system (listing);
#ifdef WIFSIGNALED
  if (status != -1 && WIFSIGNALED (status)
      && (WTERMSIG (status) == SIGINT || WTERMSIG (status) == SIGQUIT))
    (void)raise (WTERMSIG (status));
#endif
  return status;
}

// A C-style variadic function, so that the compiler checks each format against its values.
static void
report (const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
  va_list values;
  va_start (values, format);
  keep_report_error (vprintf (format, values) < 0);
  va_end (values);
}

static void
print_error_line (int line, const char *failure, const char *end)
{
  report ("\n\nLine %d: %s : %s%s", line, failure, strerror (errno), end);
}

// Scratch files are made anew, never opened through whatever stood under their names before.
static const int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
static const int reopen_flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;

// Whatever stands under a scratch name goes first, the name alone: a link planted there is
// never followed, a FIFO or a device never opened, another file never truncated.  A name that
// cannot be removed (a directory, another user's file in a sticky folder) gives the error line,
// and so does one planted again before the exclusive create ("File exists").
static bool
clear_name (const char *name)
{
  return unlink (name) == 0 || errno == ENOENT;
}

// The file a check created, by its device and inode, where the system numbers files so: its
// reopening must be that file.  Anything put under the name meanwhile (a hard link to a file
// elsewhere, which O_NOFOLLOW does not refuse, a FIFO) is "File exists", and is never written.
#ifndef _WIN32
static struct stat created;
static bool created_known = false;
#endif

static int
create_scratch (const char *name, int line)
{
  const int fd = clear_name (name) ? open (name, create_flags, scratch_mode) : -1;
  if (fd < 0)
    print_error_line (line, "open() failed", "\n\n");
#ifndef _WIN32
  created_known = fd >= 0 && fstat (fd, &created) == 0;
#endif
  return fd;
}

static int
reopen_scratch (const char *name, int line)
{
  int fd = open (name, reopen_flags);
#ifndef _WIN32
  struct stat reopened;
  if (fd >= 0 && created_known
      && (fstat (fd, &reopened) != 0 || reopened.st_dev != created.st_dev
          || reopened.st_ino != created.st_ino))
    {
      (void)close (fd);
      fd = -1;
      errno = EEXIST;
    }
#endif
  if (fd < 0)
    print_error_line (line, "open() failed", "\n\n");
  return fd;
}

static FILE *
open_stream (const char *name, int line)
{
  FILE *const stream = clear_name (name) ? fopen (name, stream_mode) : nullptr;
  if (stream == nullptr)
    print_error_line (line, "fopen() failed", "\n\n");
  return stream;
}

// A status query has failed when it returns anything but 0.
static bool
query_failed (int result, const char *query, const char *error_line_end, int line)
{
  if (result != 0)
    print_error_line (line, query, error_line_end);
  return result != 0;
}

static void
print_verdict (bool correct)
{
  say (correct ? "which is correct.\n" : "but that's just plain ***WRONG***.\n");
}

// Each closed standard descriptor is opened on the null device, in order, so that each gets its
// own number back.  Where there is no null device to be had (a bare chroot, a sandbox without
// /dev), the root folder holds the number, opened as a path alone, which no permission and no
// sandbox that lets the run see its folder refuses: it takes no writes either, and no scratch
// file can take it.  A report written to a closed output is lost all the same.
#ifdef O_PATH
static const int placeholder_flags = O_PATH;
#else
static const int placeholder_flags = O_RDONLY;
#endif
static void
claim_standard_descriptors ()
{
  struct stat status;
  for (int fd = 0; fd <= 2; ++fd)
    if (fstat (fd, &status) != 0 && errno == EBADF)
      {
        if (fd == STDOUT_FILENO)
          report_error = EBADF;
        if (open (null_device, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0)
          (void)open ("/", placeholder_flags);
      }
}

// msvcrt (which Microsoft's headers call version 0) has no handler to set, MinGW's has one.
#if defined(_WIN32)                                                                                \
    && (defined(__MINGW64_VERSION_MAJOR) || !defined(_MSVCR_VER) || _MSVCR_VER >= 80)
#define INVALID_PARAMETER_HANDLER 1
// Microsoft's runtimes end the program where a call is given a descriptor that is not open (the
// write after the close, a standard descriptor's query) instead of failing it with EBADF, unless
// the handler of such calls returns: this one lets every such call return its error.
static void
fail_the_call (const wchar_t *, const wchar_t *, const wchar_t *, unsigned int, uintptr_t)
{
}
#endif

// Before anything else.  Windows' runtimes buffer standard error where it is not a terminal,
// which would put the program's lines after the listings' words: it is unbuffered everywhere.
static void
set_up_runtime ()
{
  (void)setvbuf (stderr, nullptr, _IONBF, 0);
#ifdef INVALID_PARAMETER_HANDLER
  (void)_set_invalid_parameter_handler (fail_the_call);
#endif
  claim_standard_descriptors ();
#ifndef _WIN32
  end_on_interrupts_as_first_process ();
#endif
}

// The two outputs, as the program's lines on standard error name them.
static const char *const stream_names[] = { "standard output", "standard error" };

// Runs in one folder would share the scratch names, so they take turns: the lock is held until
// the process ends.  The holder may be the run's own caller (`flock . win32_test`), a run
// stopped with Ctrl-Z or a queue of runs, so a run says that it waits, and for whom where the
// system tells, and waits a bounded time by the monotonic clock, which runs on whatever the
// priority, the timer slack or a stop: 10 seconds, and 10 more each time the lock has changed
// hands, so that a queue that moves is waited out.  Then it gives up, with no check run.  Where
// the folder cannot be locked at all, the run says so and goes on unlocked.
static void
say_unlocked (const char *reason)
{
  (void)fprintf (stderr, "win32_test: folder unlocked: %s\nwin32_test: runs at once here clash\n",
                 reason);
}

// Whether the run waited for another process to let go of the folder.
static bool folder_was_waited_for = false;

#ifdef _WIN32
static bool
lock_current_folder ()
{
  say_unlocked ("no flock on Windows");
  return true;
}
#else
#include <sys/time.h>
// A folder that another process holds is waited for in flock() itself, which takes the lock the
// moment it is let go, until an interval timer rings: 10 s of clock time a holder, counted from
// the first try, whatever looking for the holder costs.  The timer is the kernel's (ITIMER_REAL
// runs on the monotonic clock), so that neither the run's priority, its timer slack, a stop nor
// a library that makes the clock stand still stretches the wait, and the run wakes for nothing
// else.
static const int lock_wait_seconds = 10;
static const long long lock_wait_nanoseconds = lock_wait_seconds * 1000000000LL;
// Each read of /proc/locks waits for every lock call on the machine, so that on a busy one a
// pass over thousands of locks takes seconds: a look for the holder has 2 of the 10, and is made
// only where the lock may have changed hands.
static const long long lookup_nanoseconds = 2000000000LL;
// Once rung, the timer rings again every 10 ms, so that a signal that comes just before the run
// enters flock() is followed by one that finds it there.
static const long bound_ring_microseconds = 10000;
// A signal that another's handler takes (a library's interval timer) cuts the wait short, and the
// run waits on.  A sandbox that cuts every wait short at once would keep it on the processor: it
// stops after 20,000 cuts a holder, twice as many as a timer of a millisecond makes in 10 s.
static const long cuts_per_holder = 20000;

// Tries the folder's lock once: 0 when it is taken, else the reason (EWOULDBLOCK while another
// process holds it).
static int
try_lock (int folder)
{
  return flock (folder, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

// Whether the run goes on after a try of the lock that gave `reason`: with the lock, or without
// one to be had, which it says; not while another process holds it.
static bool
goes_on (int reason)
{
  if (reason != 0 && reason != EWOULDBLOCK)
    say_unlocked (strerror (reason));
  return reason != EWOULDBLOCK;
}

// Nanoseconds on the monotonic clock, or -1 where it cannot be read.
static long long
monotonic_now ()
{
  struct timespec now;
  if (clock_gettime (CLOCK_MONOTONIC, &now) != 0)
    return -1;
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Gives each line of a file of the system's to `wanted` until it takes one, the file ends or
// the monotonic clock passes `until`; whether one was taken.  The file is read with read() in
// pieces as large as Linux hands out (a page), since each read of /proc/locks waits its turn
// on the machine's locks: a stream's 1 KiB pieces would wait four times as often.
template <class Wanted>
static bool
find_line (const char *path, long long until, Wanted wanted)
{
  static char text[65536];
  const int fd = open (path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool taken = false;
  size_t kept = 0;
  ssize_t got;
  while (!taken && (got = read (fd, text + kept, sizeof (text) - 1 - kept)) > 0)
    {
      text[kept + static_cast<size_t> (got)] = '\0';
      char *line = text;
      for (char *end; !taken && (end = strchr (line, '\n')) != nullptr; line = end + 1)
        {
          *end = '\0';
          taken = wanted (line);
        }
      // The start of a line that the next piece ends; none of these files has one that fills
      // the buffer.
      kept = strlen (line);
      if (kept == sizeof (text) - 1)
        kept = 0;
      memmove (text, line, kept);
      if (monotonic_now () > until)
        break;
    }
  (void)close (fd);
  return taken;
}

// The device that /proc/locks gives the folder's locks: that of its filesystem, as the folder's
// mount names it in /proc/self/mountinfo; stat() may give another (a btrfs subvolume has one of
// its own).  Where the mount cannot be told (Linux before 3.15), st_dev stands in, decoded as
// every C library on Linux encodes the major and minor numbers.
struct Device
{
  unsigned long long major;
  unsigned long long minor;
};

static Device
locks_device (int folder, const struct stat &status, long long until)
{
  // dev_t is signed on some systems (macOS), unsigned on Linux.
  const unsigned long long number = static_cast<unsigned long long> (status.st_dev);
  Device device = { ((number >> 8) & 0xfff) | ((number >> 32) & ~0xfffULL),
                    (number & 0xff) | ((number >> 12) & 0xffffff00ULL) };
  char path[64];
  (void)snprintf (path, sizeof (path), "/proc/self/fdinfo/%d", folder);
  int mount = -1;
  find_line (path, until, [&] (const char *line) {
    // NOLINTNEXTLINE(cert-err34-c): a number out of range names no mount
    return sscanf (line, "mnt_id: %d", &mount) == 1;
  });
  if (mount >= 0)
    find_line ("/proc/self/mountinfo", until, [&] (const char *line) {
      int id;
      Device listed;
      // NOLINTNEXTLINE(cert-err34-c): a number out of range names no mount
      if (sscanf (line, "%d %*d %llu:%llu", &id, &listed.major, &listed.minor) != 3 || id != mount)
        return false;
      device = listed;
      return true;
    });
  return device;
}

// The folder's lock, as Linux lists it: the device of its filesystem and its inode.
struct LockedFile
{
  Device device;
  unsigned long long inode;
};

// Whether `line` lists an flock of the folder's after `prefix` (/proc/locks has none, a
// descriptor's fdinfo "lock:"), the number of the process that took it in `pid`.  A waiter's
// line reads "N: -> FLOCK ...": only a holder's matches.  A number out of range matches no lock
// of the folder's, so that sscanf does not report it misleads no one.
static bool
lists_the_lock (const char *line, const char *prefix, const LockedFile &file, long &pid)
{
  const size_t length = strlen (prefix);
  unsigned long long major;
  unsigned long long minor;
  unsigned long long inode;
  if (strncmp (line, prefix, length) != 0)
    return false;
  // NOLINTNEXTLINE(cert-err34-c)
  const int matched = sscanf (line + length, "%*d: FLOCK %*s %*s %ld %llx:%llx:%llu", &pid, &major,
                              &minor, &inode);
  return matched == 4 && major == file.device.major && minor == file.device.minor
         && inode == file.inode;
}

// What a look for the holder found: the process that holds the lock, or 0 where that cannot be
// told; and the last try of the lock that the look made (EWOULDBLOCK while it is held).
struct Look
{
  long holder;
  int tried;
};

// Looks for the holder of the lock in /proc/locks by `until`.  Linux hands the list out a piece
// at a read, and each read starts at the count of lines already read: a lock let go between two
// reads shifts the later lines up, and one of them is never read.  A pass may also come while
// the lock is free, let go by one holder and not yet taken by the next, which on a busy machine
// may take milliseconds to be let run.  So a pass that finds no holder is followed by a try of
// the lock, and where the lock is held again, by another pass, while time is left: the first
// four at once, each later one after a pause twice as long as the one before, from 1 ms to 256,
// 16 passes in all, so that a holder that the list never shows (one outside a PID namespace of
// the run's own) costs the machine 16 passes in 1.3 seconds, not one a moment.
static const int passes_per_look = 16;

static Look
look_for_holder (int folder, const LockedFile &file, long long until)
{
  Look look = { 0, EWOULDBLOCK };
  for (int pass = 0;
       look.tried == EWOULDBLOCK && pass < passes_per_look && monotonic_now () <= until; ++pass)
    {
      if (pass >= 4)
        {
          const int shift = pass - 4 < 8 ? pass - 4 : 8;
          const struct timespec pause = { 0, 1000000L << shift };
          (void)nanosleep (&pause, nullptr);
        }
      find_line ("/proc/locks", until, [&] (const char *line) {
        long pid;
        if (!lists_the_lock (line, "", file, pid) || pid <= 0)
          return false;
        look.holder = pid;
        return true;
      });
      if (look.holder != 0)
        break;
      look.tried = try_lock (folder);
    }
  return look;
}

// Whether process `holder` holds the folder's lock still, as the fdinfo of its own descriptors
// lists the locks taken through each: not where it has ended, let go or cannot be looked at (a
// process of another user's).  Unlike a read of /proc/locks, this holds up no lock call of the
// machine's.
static bool
still_holds (long holder, const LockedFile &file)
{
  char folder[64];
  (void)snprintf (folder, sizeof (folder), "/proc/%ld/fdinfo", holder);
  DIR *descriptors = opendir (folder);
  if (descriptors == nullptr)
    return false;
  const long long until = monotonic_now () + lookup_nanoseconds;
  bool holds = false;
  for (const struct dirent *entry; !holds && (entry = readdir (descriptors)) != nullptr;)
    {
      char path[sizeof (folder) + sizeof (entry->d_name)];
      (void)snprintf (path, sizeof (path), "%s/%s", folder, entry->d_name);
      holds = entry->d_name[0] != '.' && find_line (path, until, [&] (const char *line) {
                long pid;
                return lists_the_lock (line, "lock:", file, pid);
              });
    }
  (void)closedir (descriptors);
  return holds;
}

// Whether process `pid` has ended, as the /proc that gave its number tells: a run in a PID
// namespace of its own that sees the machine's /proc is given the machine's numbers, which
// kill() would look for in the run's own namespace.
static bool
has_ended (long pid)
{
  char entry[64];
  (void)snprintf (entry, sizeof (entry), "/proc/%ld", pid);
  struct stat process;
  return stat (entry, &process) != 0 && errno == ENOENT;
}

// Who holds the lock, where the system tells: the process and the name it runs under, or a
// process that took the lock and has ended while one that shares its descriptor holds it still.
// Any user can give a process a name that would write to the terminal of whoever waits, so each
// byte of it that is not a printable character, and the backslash, is shown as \ooo.
static void
say_holder (long holder)
{
  if (holder == 0)
    {
      (void)fputs ("win32_test: its holder cannot be told here, so a change of hands is not seen\n",
                   stderr);
      return;
    }
  if (has_ended (holder))
    {
      (void)fprintf (stderr, "win32_test: it was taken by process %ld, which has ended\n", holder);
      return;
    }
  (void)fprintf (stderr, "win32_test: the holder is process %ld\n", holder);
  char path[64];
  (void)snprintf (path, sizeof (path), "/proc/%ld/comm", holder);
  // Linux cuts a process's name to 15 bytes, and ends it here with a newline.
  unsigned char name[15];
  const int fd = open (path, O_RDONLY | O_CLOEXEC);
  ssize_t length = fd >= 0 ? read (fd, name, sizeof (name)) : -1;
  if (fd >= 0)
    (void)close (fd);
  if (length > 0 && name[length - 1] == '\n')
    --length;
  if (length <= 0)
    return;
  char shown[4 * sizeof (name) + 1];
  size_t end = 0;
  for (ssize_t i = 0; i < length; ++i)
    if (name[i] >= ' ' && name[i] <= '~' && name[i] != '\\')
      shown[end++] = static_cast<char> (name[i]);
    else
      end += static_cast<size_t> (snprintf (shown + end, sizeof (shown) - end, "\\%03o", name[i]));
  shown[end] = '\0';
  (void)fprintf (stderr, "win32_test: it runs %s\n", shown);
}

// Whether the timer has rung since it was last set.
static volatile sig_atomic_t bound_reached = 0;

static void
note_bound (int /*signal_number*/)
{
  bound_reached = 1;
}

// Sets the timer to ring `nanoseconds` from now, or stops it; whether it could.
static bool
set_bound (long long nanoseconds)
{
  struct itimerval timer = {};
  if (nanoseconds > 0)
    {
      // Rounded up to the microsecond: a timer set to 0 is stopped.
      const long long microseconds = (nanoseconds + 999) / 1000;
      timer.it_value.tv_sec = static_cast<time_t> (microseconds / 1000000);
      timer.it_value.tv_usec = static_cast<suseconds_t> (microseconds % 1000000);
      timer.it_interval.tv_usec = bound_ring_microseconds;
    }
  bound_reached = 0;
  return setitimer (ITIMER_REAL, &timer, nullptr) == 0;
}

// Waits in flock() until the lock is taken (0), the timer rings (EINTR, bound_reached set) or
// the wait cannot go on: EINTR, cut short too often, or the reason that flock() gave.
static int
wait_for_lock (int folder)
{
  for (long cuts = 0; cuts <= cuts_per_holder && bound_reached == 0; ++cuts)
    if (flock (folder, LOCK_EX) == 0)
      return 0;
    else if (errno != EINTR)
      return errno;
  return EINTR;
}

// Says that the run cannot wait for the folder, and why; false, as the run goes on no further.
static bool
say_cannot_wait (int reason)
{
  (void)fprintf (stderr, "win32_test: cannot wait for it (%s); no check was run\n",
                 strerror (reason));
  return false;
}

// Waits for `holder` and whoever takes the lock after it, the first for `first_bound`
// nanoseconds; whether the run goes on.  At the bound, a holder that its own descriptors show
// holding the lock still has had its time.  Otherwise /proc/locks tells whether the lock has
// changed hands: a queue that moves, which is waited for.  The lock is tried once more after
// the look, so that a folder let go meanwhile is never called still locked.
static bool
wait_out_holders (int folder, const LockedFile &file, long holder, long long first_bound)
{
  for (long long bound = first_bound;; bound = lock_wait_nanoseconds)
    {
      if (!set_bound (bound))
        return say_cannot_wait (errno);
      const int waited = wait_for_lock (folder);
      const bool rang = bound_reached != 0;
      (void)set_bound (0);
      if (waited != EINTR)
        return goes_on (waited);
      if (!rang)
        return say_cannot_wait (waited);
      long current = holder;
      if (holder != 0 && !still_holds (holder, file))
        {
          const Look look = look_for_holder (folder, file, monotonic_now () + lookup_nanoseconds);
          if (goes_on (look.tried))
            return true;
          current = look.holder;
        }
      if (goes_on (try_lock (folder)))
        return true;
      if (current == 0 || current == holder)
        break;
      holder = current;
    }
  (void)fprintf (stderr,
                 "win32_test: this folder is still locked after %d seconds; no check was run\n",
                 lock_wait_seconds);
  return false;
}

static bool
lock_current_folder ()
{
  const int folder = open (".", O_RDONLY | O_CLOEXEC);
  // The wait is counted from here, the first try, looks for the holder and all.
  const long long started = monotonic_now ();
  const int reason = folder < 0 ? errno : try_lock (folder);
  if (goes_on (reason))
    return true;
  folder_was_waited_for = true;
  // Said at once, before a look for the holder that can take seconds on a busy machine.
  (void)fputs ("win32_test: another process holds the lock on this folder\n"
               "win32_test: waiting up to 10 seconds for it, anew each time it changes hands\n",
               stderr);
  struct stat status;
  const bool known = fstat (folder, &status) == 0;
  const LockedFile file
      = { known ? locks_device (folder, status, started + lookup_nanoseconds) : Device{ 0, 0 },
          known ? static_cast<unsigned long long> (status.st_ino) : 0 };
  const Look look = known ? look_for_holder (folder, file, monotonic_now () + lookup_nanoseconds)
                          : Look{ 0, EWOULDBLOCK };
  if (goes_on (look.tried))
    return true;
  say_holder (look.holder);
  // The timer's signal must reach the run, whatever its caller blocked or ignored; the listings'
  // shells get back what the caller gave.
  struct sigaction ring = {};
  ring.sa_handler = note_bound;
  struct sigaction callers_action;
  sigset_t alarm;
  sigset_t callers_mask;
  (void)sigemptyset (&alarm);
  (void)sigaddset (&alarm, SIGALRM);
  if (sigaction (SIGALRM, &ring, &callers_action) != 0
      || sigprocmask (SIG_UNBLOCK, &alarm, &callers_mask) != 0)
    return say_cannot_wait (errno);
  // A clock that cannot be read, or stands still, has spent nothing.
  const long long now = monotonic_now ();
  const long long spent = started < 0 || now < started ? 0 : now - started;
  const bool goes = wait_out_holders (
      folder, file, look.holder, spent < lock_wait_nanoseconds ? lock_wait_nanoseconds - spent : 1);
  (void)sigaction (SIGALRM, &callers_action, nullptr);
  (void)sigprocmask (SIG_SETMASK, &callers_mask, nullptr);
  return goes;
}
#endif

#ifdef _WIN32
static int
remove_scratch (const char *name)
{
  return (unlink)(name);
}
#else
// A FUSE client of a network filesystem (smbnetfs) may send the release of a file after its
// close() has returned, and the server then refuses the removal with EBUSY until the release
// has come: such a removal is tried again after a pause of 10 ms, 25 times in all, before the
// file is left.  Any other refusal leaves it at once.
static const int removal_tries = 25;

static bool
pause_before_removal ()
{
  const struct timespec pause = { 0, 10000000L };
  return nanosleep (&pause, nullptr) == 0 || errno == EINTR;
}

static int
remove_scratch (const char *name)
{
  int tries = 1;
  while ((unlink)(name) != 0)
    {
      const int reason = errno;
      if (reason != EBUSY || tries == removal_tries || !pause_before_removal ())
        {
          errno = reason;
          return -1;
        }
      ++tries;
    }
  return 0;
}
#endif

// Whether each output was a file with a name as the run began, or could not be looked at: one
// that has lost its name by the end went with a scratch file, and the report with it, whatever
// the check below saw (a scratch file reached through another mount of the folder, an output
// renamed onto a scratch name later).  An output that never had a name (`make -O`'s, a file
// opened with O_TMPFILE) is no loss.
static bool output_had_name[] = { true, true };

// Whether `name` is the file that the descriptor `fd`, a file of `status`, writes to: by its
// device and inode numbers; the name's own entry, a symbolic link never followed.
#ifndef _WIN32
static bool
names_file_of (const char *name, int fd, const struct stat &status)
{
  (void)fd;
  struct stat named;
  return lstat (name, &named) == 0 && named.st_dev == status.st_dev
         && named.st_ino == status.st_ino;
}
#else
// Windows' runtimes give st_dev and st_ino no meaning that a file can be told by (0, or the
// drive's number): Windows knows a file by its volume's serial number and its index there, 128
// bits (ReFS) where the system tells them, else 64.  The name is opened for its attributes alone,
// which no other handle's sharing can refuse, its own entry: a reparse point (a symbolic link, a
// junction) is never followed.  Where the system cannot tell an output's volume (Wine's, for an
// output a Unix process opened, gives 0), the index alone decides: a run is refused, never a
// file lost.
struct FileIdentity
{
  unsigned long long volume;
  unsigned char index[16];
};
// What GetFileInformationByHandleEx gives for FileIdInfo (Windows 8 on), FILE_ID_INFO, which not
// every toolchain's headers have (Wine's).
struct FileIdRecord
{
  ULONGLONG VolumeSerialNumber;
  BYTE Identifier[16];
};

static bool
identify (HANDLE file, FileIdentity &identity)
{
  identity = {};
  FileIdRecord id;
  BY_HANDLE_FILE_INFORMATION information;
  if (file == INVALID_HANDLE_VALUE)
    return false;
  if (GetFileInformationByHandleEx (file, FileIdInfo, &id, sizeof (id)) != 0)
    {
      identity.volume = id.VolumeSerialNumber;
      memcpy (identity.index, id.Identifier, sizeof (identity.index));
      return true;
    }
  if (GetFileInformationByHandle (file, &information) == 0)
    return false;
  const unsigned long long index = static_cast<unsigned long long> (information.nFileIndexHigh)
                                       << 32
                                   | information.nFileIndexLow;
  identity.volume = information.dwVolumeSerialNumber;
  memcpy (identity.index, &index, sizeof (index));
  return true;
}

static bool
names_file_of (const char *name, int fd, const struct stat &status)
{
  (void)status;
  FileIdentity output;
  FileIdentity named;
  if (!identify (reinterpret_cast<HANDLE> (_get_osfhandle (fd)), output))
    return false;
  const HANDLE file = CreateFileA (
      name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool known = identify (file, named);
  if (file != INVALID_HANDLE_VALUE)
    (void)CloseHandle (file);
  return known && (output.volume == 0 || named.volume == output.volume)
         && memcmp (named.index, output.index, sizeof (output.index)) == 0;
}
#endif

// The checks remove what stands under their scratch names: standard output or standard error
// sent into one of them (`win32_test >fstat.dat`) would be removed with it, unseen.  Only a
// file can be lost so: a pipe, a terminal or a device goes on without its name.
static bool
output_goes_to_scratch_name ()
{
  static const char *const names[] = { append_file, "stat_fstat.dat", "closed_write_test.txt" };
  for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd)
    {
      struct stat stream;
      if (fstat (fd, &stream) != 0)
        continue;
      output_had_name[fd - STDOUT_FILENO] = S_ISREG (stream.st_mode) && stream.st_nlink > 0;
      if (!S_ISREG (stream.st_mode))
        continue;
      for (const char *name : names)
        {
          if (names_file_of (name, fd, stream))
            {
              (void)fprintf (stderr,
                             "win32_test: %s goes to %s\n"
                             "win32_test: the checks remove that file; nothing was done\n",
                             stream_names[fd - STDOUT_FILENO], name);
              return true;
            }
        }
    }
  return false;
}

// --help and --version are answered on standard output, and the run ends there: no lock is
// asked for and no name touched.  Every other argument is ignored.
static const char usage[]
    = "Usage: win32_test [--help | --version]\n"
      "Checks that fstat(), lseek() and stat() give the right length of a file just\n"
      "written, and that a write through the descriptor of a closed stream fails.\n"
      "The report, with a verdict for each check, goes to standard output.\n"
      "Caution: it works in the current folder, where it removes whatever stands under\n"
      "fstat.dat, stat_fstat.dat and closed_write_test.txt: run it in an empty folder.\n"
      "Exit status: 0 once the report is written, whatever the verdicts; 1 when no\n"
      "check was run or the report was not written in full.  Other arguments are\n"
      "ignored.  The manual: man win32_test\n";
static const char version[] = "win32_test 1.0\n"
                              "Copyright (c) 2026 the win32_test authors; MIT licence.\n";

static void
answer_request (int argc, char **argv)
{
  for (int i = 1; i < argc; ++i)
    {
      const bool help = strcmp (argv[i], "--help") == 0;
      if (help || strcmp (argv[i], "--version") == 0)
        {
          keep_report_error (fputs (help ? usage : version, stdout) < 0);
          // No check has run, so no output can have lost its name to one.
          output_had_name[0] = output_had_name[1] = false;
          exit (finish_report ());
        }
    }
}

// An output whose file had a name before the wait for the folder and has none after it: another
// run removed it under a scratch name meanwhile (`win32_test >fstat.dat` started behind one), or
// another process did.  A run now would write a report that no name holds.
static bool
output_lost_while_waiting ()
{
  for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd)
    {
      struct stat stream;
      if (!output_had_name[fd - STDOUT_FILENO] || (fstat (fd, &stream) == 0 && stream.st_nlink > 0))
        continue;
      (void)fprintf (stderr,
                     "win32_test: %s's file lost its name during the wait\n"
                     "win32_test: no check was run\n",
                     stream_names[fd - STDOUT_FILENO]);
      return true;
    }
  return false;
}

// Before the first check: a request for help or the version is answered instead; the listings'
// shells must be waited for as usual, even where the parent left the child signal ignored (the
// system would then reap them itself, and system() fail); the output must not go into a scratch
// file, looked at before the wait for the folder and again after one; and the folder must be
// the run's alone.
static bool
ready_to_run (int argc, char **argv)
{
  answer_request (argc, argv);
#ifdef SIGCHLD
  (void)signal (SIGCHLD, SIG_DFL);
#endif
  if (output_goes_to_scratch_name () || !lock_current_folder ())
    return false;
  return !folder_was_waited_for
         || (!output_lost_while_waiting () && !output_goes_to_scratch_name ());
}

// What became of an output that had a name as the run began: it has none now, or it can no
// longer be looked at.  Through another mount of the folder (a FUSE view, a network share) a
// file is looked up by its name: one removed by its other name is gone (ENOENT), or its handle
// is (ESTALE), and so is one merely renamed there, as log rotation does.
#ifndef ESTALE
#define ESTALE ENOENT
#endif
enum class OutputEnd
{
  named,
  removed,
  unseen,
};

static OutputEnd
output_end (int fd)
{
  struct stat stream;
  if (!output_had_name[fd - STDOUT_FILENO])
    return OutputEnd::named;
  if (fstat (fd, &stream) == 0)
    return S_ISREG (stream.st_mode) && stream.st_nlink == 0 ? OutputEnd::removed : OutputEnd::named;
  return errno == ENOENT || errno == ESTALE ? OutputEnd::unseen : OutputEnd::named;
}

// Closing the output writes out what is left and shows the errors that only a close reports.
// The report is lost with standard output's file alone: standard error's is not the report's
// (and a line about it would go with it).
static int
finish_report ()
{
  const OutputEnd report_end = output_end (STDOUT_FILENO);
  keep_report_error (fclose (stdout) != 0);
  if (report_end == OutputEnd::removed)
    {
      (void)fputs ("win32_test: the report was removed: standard output's file has no name left\n",
                   stderr);
      return 1;
    }
  if (report_end == OutputEnd::unseen)
    {
      (void)fputs ("win32_test: standard output's file can no longer be looked at\n"
                   "win32_test: the report may have gone with a scratch file\n",
                   stderr);
      return 1;
    }
  if (report_error == 0)
    return 0;
  (void)fprintf (stderr, "win32_test: write error: %s\n", strerror (report_error));
  return 1;
}
