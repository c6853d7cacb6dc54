// SPDX-License-Identifier: MIT
// The floor of the checker's cost: the same file calls and the same two listings through the
// shell, in the same order, with no report and no verdicts.  What the checker spends above this
// is the price of its report.
#define _FILE_OFFSET_BITS 64

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static char data[256];
static const int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

static int
create (const char *name)
{
  unlink (name);
  return open (name, create_flags, 0644);
}

// Returns the reopened descriptor, which the measurement uses.
static int
append_and_list ()
{
  int fd = create ("fstat.dat");
  if (write (fd, data, sizeof (data)) <= 0)
    abort ();
  close (fd);
  fd = open ("fstat.dat", O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  lseek (fd, 0, SEEK_END);
  if (write (fd, data, sizeof (data)) <= 0 || system ("ls -l fstat.dat") < 0)
    abort ();
  return fd;
}

int
main ()
{
  struct stat status;

  // The standard descriptors looked at, the child signal reset, the folder locked, and the
  // two output streams looked at again, as the checker does before its first check.
  for (int standard = 0; standard <= 2; ++standard)
    fstat (standard, &status);
  signal (SIGCHLD, SIG_DFL);
  const int folder = open (".", O_RDONLY | O_CLOEXEC);
  flock (folder, LOCK_EX | LOCK_NB);
  for (int stream = 1; stream <= 2; ++stream)
    fstat (stream, &status);

  int fd = append_and_list ();
  fstat (fd, &status);
  close (fd);
  unlink ("fstat.dat");

  fd = append_and_list ();
  lseek (fd, 0, SEEK_END);
  close (fd);
  unlink ("fstat.dat");

  fd = create ("stat_fstat.dat");
  if (write (fd, data, sizeof (data)) <= 0)
    abort ();
  stat ("stat_fstat.dat", &status);
  fstat (fd, &status);
  close (fd);
  unlink ("stat_fstat.dat");

  unlink ("closed_write_test.txt");
  FILE *const stream = fopen ("closed_write_test.txt", "wxe");
  const int closed_fd = fileno (stream);
  if (write (closed_fd, "a\n", 2) <= 0)
    abort ();
  (void)fclose (stream);
  stat ("closed_write_test.txt", &status);
  if (write (closed_fd, "b\n", 2) >= 0)
    abort ();
  unlink ("closed_write_test.txt");
  // The two output streams looked at again, as the checker does at its end.
  for (int output = 1; output <= 2; ++output)
    fstat (output, &status);
  return fclose (stdout) == 0 ? 0 : 1;
}
