/* The least that any program doing briso's job must spend: open the file,
 * read one window of it, and, given a count, make that many bytes of output
 * (each stored once, as any program must store what it writes) and write
 * them to standard output in 64 KiB writes.
 *
 * Usage: floor FILE [BYTES]
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char window[0xF800];
static char out[65536];

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || read(fd, window, sizeof window) < 0 || close(fd) != 0) return 1;
  long left = argc > 2 ? atol(argv[2]) : 0;
  while (left > 0) {
    const long n = left < (long)sizeof out ? left : (long)sizeof out;
    memset(out, ' ' + (int)(left & 63), (size_t)n);
    if (write(1, out, (size_t)n) != n) return 1;
    left -= n;
  }
  return 0;
}
