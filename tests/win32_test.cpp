// win32_test: a sanity check of a few POSIX file functions on the machine where it runs.
//
// Four checks, each on a scratch file in the current directory: a file of 256 bytes, reopened
// and extended by 256 more, is 512 bytes long by fstat() and by a seek to its end; stat() and
// fstat() agree on the length of a file still open after a write; after fclose(), a write
// through the descriptor the stream used fails.  Some C runtimes, Windows ones in particular,
// have got these wrong.  The exit status is 0 after a complete run, whatever the verdicts.
//
// Error lines give the source line of the failing call: code added above the checks moves them.

// File lengths and offsets are 64-bit even where the platform's default off_t is not.
#define _FILE_OFFSET_BITS 64
// The test data is written inside assert(), which must stay active in every build.
#undef NDEBUG

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Creating a scratch file must not follow a symbolic link planted in the directory: with
// O_TRUNC that would truncate whatever the link points at.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif

static const int create_flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
static const int reopen_flags = O_RDWR | O_NOFOLLOW;
static const mode_t scratch_mode = 0644;

// The Windows C runtime takes _IOLBF for full buffering, so there the report is unbuffered.
#ifdef _WIN32
static const int report_buffering = _IONBF;
#else
static const int report_buffering = _IOLBF;
#endif

// Both append checks write two blocks and expect a file of twice the block's length.
static const int block_size = 256;
static const long long expected_length = 2LL * block_size;
static const char listing_prefix[] = "ls -l";
static const char append_file[] = "fstat.dat";

// Error lines: callers pass __LINE__ on the line of the call; errno is read straight after it.
static int
open_scratch (const char *name, int flags, int line)
{
  const int fd = open (name, flags, scratch_mode);
  if (fd < 0)
    printf ("\n\nLine %d: open() failed : %s\n\n", line, strerror (errno));
  return fd;
}

static FILE *
open_stream (const char *name, int line)
{
  FILE *const stream = fopen (name, "w");
  if (stream == nullptr)
    printf ("\n\nLine %d: fopen() failed : %s\n\n", line, strerror (errno));
  return stream;
}

// A status query has failed when it returns anything but 0.
static bool
query_failed (int result, const char *query, const char *error_line_end, int line)
{
  if (result != 0)
    printf ("\n\nLine %d: %s : %s%s", line, query, strerror (errno), error_line_end);
  return result != 0;
}

static void
print_verdict (bool correct)
{
  puts (correct ? "which is correct.\n" : "but that's just plain ***WRONG***.\n");
}

static void show_fstat_error ();
static void show_lseek_error ();
static void show_stat_fstat_error ();
static void write_to_closed_file ();

int
main ()
{
  // The listings come from a child shell writing to the same output: line buffering keeps the
  // report in order in a pipe or a file too, and complete up to an assertion stop.
  (void)setvbuf (stdout, nullptr, report_buffering, BUFSIZ);

  puts ("\n\n\n\nThis program shows up errors in the Win32 implementation of\n"
        "a couple of POSIX API functions on some versions of windoze.\n"
        "It can also be compiled on Linux (which works correctly) and\n"
        "other OSes just to provide a sanity check.\n");
  show_fstat_error ();
  show_lseek_error ();
  show_stat_fstat_error ();
  write_to_closed_file ();
  puts ("\n\n");
  return 0;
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

  puts ("\n64 bit fstat() test.\n--------------------");
  printf ("0) Create a file, write %d bytes and close it.\n", block_size);

  fd = open_scratch (append_file, create_flags, __LINE__);
  if (fd < 0)
    return;
  assert (write (fd, data, sizeof (data)) > 0);
  close (fd);

  printf ("1) Re-open file in read/write mode and write another %d bytes at the end.\n",
          block_size);

  // Neither created nor truncated again: the first block must stay.
  fd = open_scratch (append_file, reopen_flags, __LINE__);
  if (fd < 0)
    return;
  lseek (fd, 0, SEEK_END);
  assert (write (fd, data, sizeof (data)) > 0);

  printf ("2) Now use system (\"%s %s\") to show the file length.\n\n", listing_prefix,
          append_file);

  // Assembled in the data block, free after the writes; the exit status of ls is not judged.
  data[sizeof (data) - 1] = 0;
  strncpy (data, listing_prefix, sizeof (data) - 1);
  strncat (data, " ", sizeof (data) - 1 - strlen (data));
  strncat (data, append_file, sizeof (data) - 1 - strlen (data));
  assert (system (data) >= 0);
  puts ("");
  puts ("3) Now use fstat() to get the file length.");

  // Measured on the reopened descriptor, which is still open.
  if (query_failed (fstat (fd, &status), "fstat() returned error", "\n", __LINE__))
    {
      // The file stays, as after a wrong length.
      close (fd);
      return;
    }

  length = status.st_size;
  printf ("4) According to fstat(), the file length is %lld, ", length);
  close (fd);

  print_verdict (length == expected_length);
  // A file of the wrong length is left behind to be looked at.
  if (length == expected_length)
    unlink (append_file);
}

// The same append, measured by the position that a seek to the end returns: a runtime whose
// seek works on 32-bit offsets, or misses a block just appended, shows here.  The file is
// created afresh with truncation, so one that a wrong fstat() verdict left behind does not
// disturb this check.
static void
show_lseek_error ()
{
  static char data[block_size];
  long long length;
  int fd;

  puts ("\n64 bit lseek() test.\n--------------------");
  printf ("0) Create a file, write %d bytes and close it.\n", block_size);

  fd = open_scratch (append_file, create_flags, __LINE__);
  if (fd < 0)
    return;
  assert (write (fd, data, sizeof (data)) > 0);
  close (fd);

  printf ("1) Re-open file in read/write mode and write another %d bytes at the end.\n",
          block_size);

  // Neither created nor truncated again: the first block must stay.
  fd = open_scratch (append_file, reopen_flags, __LINE__);
  if (fd < 0)
    return;
  // This seek only places the write; the one that measures comes after the listing.
  lseek (fd, 0, SEEK_END);
  assert (write (fd, data, sizeof (data)) > 0);

  printf ("2) Now use system (\"%s %s\") to show the file length.\n\n", listing_prefix,
          append_file);

  // Assembled in the data block, free after the writes; the exit status of ls is not judged.
  data[sizeof (data) - 1] = 0;
  strncpy (data, listing_prefix, sizeof (data) - 1);
  strncat (data, " ", sizeof (data) - 1 - strlen (data));
  strncat (data, append_file, sizeof (data) - 1 - strlen (data));
  assert (system (data) >= 0);
  puts ("");
  puts ("3) Now use lseek() to go to the end of the file.");

  // The measurement, still on the reopened descriptor.  A failing seek is not told apart from a
  // wrong one: it gives -1, which is shown and judged wrong like any other position.
  length = lseek (fd, 0, SEEK_END);
  printf ("4) We are now at position %lld, ", length);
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

  puts ("\nstat/fstat test.\n----------------");
  printf ("0) Create a file and write %d bytes.\n", block_size);

  fd = open_scratch (scratch, create_flags, __LINE__);
  if (fd < 0)
    return;
  // The descriptor stays open: both queries are made on an open file.
  assert (write (fd, data, sizeof (data)) > 0);

  puts ("1) Now call stat and fstat on the file and retrieve the file lengths.");

  // On failure of either query: its error line, then the file is closed and removed all the same.
  if (!query_failed (stat (scratch, &status), "stat() failed", "\n\n", __LINE__))
    {
      const long long size_by_name = status.st_size;

      // The descriptor is still open: a length by name that lags behind the one by descriptor
      // is the fault looked for here.
      if (!query_failed (fstat (fd, &status), "fstat() failed", "\n\n", __LINE__))
        {
          const long long size_by_descriptor = status.st_size;
          printf ("2) Size returned by stat and fstat is %lld and %lld, ", size_by_name,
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
  printf ("   File size is %lld bytes.\n", static_cast<long long> (status.st_size));
}

// Closing a stream closes its descriptor, so a later write through that number must fail.
static void
write_to_closed_file ()
{
  static const char scratch[] = "closed_write_test.txt";
  FILE *stream;
  int fd;

  puts ("\nWrite to closed file test.\n--------------------------");
  puts ("0) First we open file for write using fopen().");

  stream = open_stream (scratch, __LINE__);
  if (stream == nullptr)
    return;

  puts ("1) Now we grab the file descriptor fileno().");
  fd = fileno (stream);

  puts ("2) Write some text via the file descriptor.");
  assert (write (fd, "a\n", 2) > 0);

  // Nothing may open a descriptor between the close and the second write, or the number could
  // be in use again: only a status query and output to the open standard output run here.
  puts ("3) Now we close the file using fclose().");
  (void)fclose (stream);
  print_file_size (scratch);

  puts ("4) Now write more data to the file descriptor which should fail.");
  if (write (fd, "b\n", 2) < 0)
    puts ("5) Good, write returned an error code as it should have.");
  else
    {
      puts ("5) Attempting to write to a closed file should have failed but didn't! *** WRONG ***");
      print_file_size (scratch);
    }
  unlink (scratch);
}
