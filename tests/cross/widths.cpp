// SPDX-License-Identifier: MIT
// Prints the widths in bits of long, off_t and struct stat's st_size, and the byte order, as
// the program sees them (with the same 64-bit file offsets asked for), for the platform the
// toolchain builds for; then the lengths of a sparse file past 4 GiB as fstat(), a seek to the
// end and stat() give them, before and after a write there:
//   long 32, off_t 64, st_size 64, little-endian
//   past 4 GiB: fstat 4294967552, lseek 4294967552, stat 4294967552
//   after a write there: fstat 4294967808, lseek 4294967808, stat 4294967808
// A length cut to 32 bits anywhere between the program and the
// filesystem, by the C library or by an emulator, shows as 256 or 512.
// With --abort it prints nothing and ends itself by SIGABRT, as an assertion stop ends the
// program: whatever stands on standard error then is what the runner adds of its own.  With
// --sees NAME it says whether NAME is in the folder it was started in ("sees NAME" or "does not
// see NAME"): a runner that runs programs in a folder of its own, elsewhere, shows so.
#define _FILE_OFFSET_BITS 64

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
// Microsoft's headers, unlike MinGW's, know no _FILE_OFFSET_BITS: the program names the 64-bit
// calls there, and so does the probe.
#if defined(_WIN32) && !defined(stat)
#define stat _stat64
#define fstat _fstat64
#define lseek _lseeki64
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

static const char probe_file[] = "widths.dat";
static const long long four_gib = 1LL << 32;

static bool
failed (const char *call)
{
  printf ("%s failed: %s", call, strerror (errno));
  return false;
}

// The three lengths of the open file, printed after `label`.
static bool
print_lengths (int fd, const char *label)
{
  struct stat by_descriptor = {};
  struct stat by_name = {};
  if (fstat (fd, &by_descriptor) != 0)
    return failed ("fstat");
  const long long end = lseek (fd, 0, SEEK_END);
  if (end < 0)
    return failed ("lseek");
  if (stat (probe_file, &by_name) != 0)
    return failed ("stat");
  printf ("%sfstat %lld, lseek %lld, stat %lld", label,
          static_cast<long long> (by_descriptor.st_size), end,
          static_cast<long long> (by_name.st_size));
  return true;
}

static bool
write_block (int fd)
{
  static const char block[256] = {};
  return write (fd, block, sizeof block) == static_cast<int> (sizeof block);
}

// A block written at 4 GiB, then another at the end: each length must be exact.
static bool
probe_lengths_past_4_gib ()
{
  const int fd = open (probe_file, O_RDWR | O_CREAT | O_TRUNC | O_BINARY, 0644);
  if (fd < 0)
    return failed ("open");
  const bool measured = (lseek (fd, four_gib, SEEK_SET) == four_gib || failed ("lseek"))
                        && (write_block (fd) || failed ("a write at 4 GiB"))
                        && print_lengths (fd, "past 4 GiB: ")
                        && (write_block (fd) || failed ("a write at the end"))
                        && print_lengths (fd, "\nafter a write there: ");
  printf ("\n");
  close (fd);
  unlink (probe_file);
  return measured;
}

int
main (int argc, char **argv)
{
  if (argc > 1 && strcmp (argv[1], "--abort") == 0)
    {
      (void)raise (SIGABRT);
      return 1;
    }
  if (argc > 2 && strcmp (argv[1], "--sees") == 0)
    {
      struct stat named = {};
      printf ("%s %s\n", stat (argv[2], &named) == 0 ? "sees" : "does not see", argv[2]);
      return 0;
    }
  const unsigned int one = 1;
  unsigned char first_byte = 0;
  memcpy (&first_byte, &one, 1);
  // "off_t" is what a seek returns: off_t, or on Microsoft's runtime the __int64 of _lseeki64.
  printf ("long %d, off_t %d, st_size %d, %s-endian\n", int (sizeof (long) * CHAR_BIT),
          int (sizeof (lseek (0, 0, SEEK_SET)) * CHAR_BIT), int (sizeof (stat::st_size) * CHAR_BIT),
          first_byte == 1 ? "little" : "big");
  return probe_lengths_past_4_gib () ? 0 : 1;
}
