// SPDX-License-Identifier: MIT
// A faulty C runtime, for the board farm's job to show that wrong verdicts come back as failed
// cases.  Linked over the unchanged program with -Wl,--wrap=open,--wrap=fstat,--wrap=fclose:
// fstat() misses the last block of 256 bytes of a scratch file (a name ending in ".dat"), and
// fclose() leaves the descriptor of a stream other than the standard ones open.  lseek() and
// stat() stay right.  The C library's own calls of these functions are its own, not wrapped.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C"
{
  int __real_open (const char *name, int flags, ...);
  int __real_fstat (int fd, struct stat *status);
  int __real_fclose (FILE *stream);
  int __wrap_open (const char *name, int flags, ...);
  int __wrap_fstat (int fd, struct stat *status);
  int __wrap_fclose (FILE *stream);
}

namespace
{
const int tracked = 1024;
bool scratch[tracked]; // whether each descriptor was opened on a scratch file
}

int
__wrap_open (const char *name, int flags, ...)
{
  // The mode, where there is one, comes promoted to int.
  int mode = 0;
  if ((flags & O_CREAT) != 0)
    {
      va_list arguments;
      va_start (arguments, flags);
      mode = va_arg (arguments, int);
      va_end (arguments);
    }
  const int fd = __real_open (name, flags, mode);
  const size_t length = strlen (name);
  if (fd >= 0 && fd < tracked)
    scratch[fd] = length > 4 && strcmp (name + length - 4, ".dat") == 0;
  return fd;
}

int
__wrap_fstat (int fd, struct stat *status)
{
  const int result = __real_fstat (fd, status);
  if (result == 0 && fd >= 0 && fd < tracked && scratch[fd] && status->st_size >= 256)
    status->st_size -= 256;
  return result;
}

int
__wrap_fclose (FILE *stream)
{
  const int fd = fileno (stream);
  if (fd <= STDERR_FILENO)
    return __real_fclose (stream);
  const int copy = dup (fd);
  const int result = __real_fclose (stream);
  dup2 (copy, fd);
  close (copy);
  return result;
}
