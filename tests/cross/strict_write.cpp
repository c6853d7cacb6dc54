// SPDX-License-Identifier: MIT
// Linked into a test build of the program for Microsoft's UCRT, in place of the runtime's own
// _write, which the program imports: a write that the runtime fails with EBADF (a descriptor
// that is not open) first calls the runtime's invalid-parameter handler, as Microsoft documents
// its own _write to do, and Wine's does not.  Without a handler of the program's own, the
// runtime's default ends the run there; with one that returns, the write fails as before.
#include <errno.h>
#include <windows.h>

extern "C" void __cdecl _invalid_parameter_noinfo (void);

typedef int (__cdecl *Write) (int, const void *, unsigned int);

static int __cdecl strict_write (int fd, const void *buffer, unsigned int count)
{
  const Write runtime_write
      = reinterpret_cast<Write> (GetProcAddress (GetModuleHandleA ("ucrtbase.dll"), "_write"));
  const int written = runtime_write (fd, buffer, count);
  if (written < 0 && errno == EBADF)
    {
      _invalid_parameter_noinfo ();
      errno = EBADF;
    }
  return written;
}

// The program's calls go through the import's address, which this definition takes the place of.
extern "C" Write __imp__write = strict_write;
