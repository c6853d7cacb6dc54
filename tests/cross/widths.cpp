// Prints the widths in bits of long, off_t and struct stat's st_size, and the byte order, as
// the program sees them (with the same 64-bit file offsets asked for), for the platform the
// toolchain builds for:  long 32, off_t 64, st_size 64, little-endian
#define _FILE_OFFSET_BITS 64

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

int
main ()
{
  const unsigned int one = 1;
  unsigned char first_byte = 0;
  memcpy (&first_byte, &one, 1);
  printf ("long %d, off_t %d, st_size %d, %s-endian\n", int (sizeof (long) * CHAR_BIT),
          int (sizeof (off_t) * CHAR_BIT), int (sizeof (stat::st_size) * CHAR_BIT),
          first_byte == 1 ? "little" : "big");
  return 0;
}
