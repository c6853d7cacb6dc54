// SPDX-License-Identifier: MIT
// What the kernel's own calls without 64-bit offsets give for a file of 4 GiB + 256 bytes: an
// open without O_LARGEFILE, a seek to the end (lseek, whose offset is the kernel's long) and
// fstat (the kernel's struct stat without the 64 suffix).  They are made directly, not through
// the C library, whose own checks would stand in between:
//   open without O_LARGEFILE: refused (EOVERFLOW)
//   lseek to the end: 4294967552
//   fstat: 256
// ("opened" where the open is not refused).
// Each gives the length whole, refuses it with EOVERFLOW, or gives it cut (what is left of it
// in the call's width): a kernel must never do the last, and 64-bit kernels have no call
// narrower than 64 bits to do it with.  The program asks for 64-bit offsets and never makes
// these calls; this probe shows what stands below a program that does not.  Linux only.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// The kernel's own struct stat and open flags: <sys/stat.h> and <fcntl.h> are the C library's.
#include <asm/stat.h>
#include <linux/fcntl.h>

static const char probe_file[] = "narrow.dat";
static const long long length = (1LL << 32) + 256;

static void
show (const char *call, long result, long long value)
{
  if (result < 0)
    printf ("%s: refused (%s)\n", call, errno == EOVERFLOW ? "EOVERFLOW" : strerror (errno));
  else
    printf ("%s: %lld\n", call, value);
}

int
main ()
{
  const long made
      = syscall (SYS_openat, AT_FDCWD, probe_file, O_WRONLY | O_CREAT | O_EXCL | O_LARGEFILE, 0644);
  if (made < 0 || ftruncate64 (static_cast<int> (made), length) != 0)
    {
      printf ("cannot make %s: %s\n", probe_file, strerror (errno));
      return 1;
    }
  close (static_cast<int> (made));

  const long narrow = syscall (SYS_openat, AT_FDCWD, probe_file, O_RDONLY);
  if (narrow < 0)
    show ("open without O_LARGEFILE", narrow, 0);
  else
    {
      printf ("open without O_LARGEFILE: opened\n");
      close (static_cast<int> (narrow));
    }

  const long fd = syscall (SYS_openat, AT_FDCWD, probe_file, O_RDONLY | O_LARGEFILE);
  if (fd < 0)
    {
      printf ("cannot open %s: %s\n", probe_file, strerror (errno));
      unlink (probe_file);
      return 1;
    }
#if defined(__x86_64__) && defined(__ILP32__)
  // x32: the kernel's lseek is its 64-bit one, whose result syscall() would cut to its long of 32
  // bits; the C library's lseek makes the same call and gives the result whole.
  const long long position = lseek (static_cast<int> (fd), 0, SEEK_END);
#else
  const long position = syscall (SYS_lseek, fd, 0L, SEEK_END);
#endif
  show ("lseek to the end", position < 0 ? -1 : 0, position);
  struct stat status;
  const long got = syscall (SYS_fstat, fd, &status);
  show ("fstat", got, static_cast<long long> (status.st_size));
  close (static_cast<int> (fd));
  unlink (probe_file);
  return 0;
}
