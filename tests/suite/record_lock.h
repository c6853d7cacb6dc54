// SPDX-License-Identifier: MIT
// POSIX record locks for the suite's crowds of locks: each lock of a byte that touches no other
// of its process's is a line of its own in /proc/locks.
#pragma once

#include <fcntl.h>

// Locks the byte at `at` of the file of `fd` for writing, or with F_UNLCK and a length of 0 lets
// every lock of the file go; whether it was done.
inline bool
set_record_lock (int fd, off_t at, short type = F_WRLCK, off_t length = 1)
{
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = length;
  return fcntl (fd, F_SETLK, &lock) == 0;
}
