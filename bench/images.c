/* Writes deterministic test images for the benchmarks: bytes that look like
 * real-mode code (near calls and jumps, short and conditional jumps, moves
 * with word immediates, runs of zeros) mixed with random data, the same
 * bytes on every run.
 *
 * Usage: images FOLDER COUNT BYTES   COUNT files FOLDER/00000.com ... of BYTES
 *        images FILE BYTES           one file of BYTES
 *        images -r FILE BYTES        one file of BYTES random bytes, the same on every
 *                                    run: as dense in code targets as a compiled program
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state = 0x9E3779B97F4A7C15u;

/* xorshift64*: fast, and the same sequence everywhere. */
static uint32_t next(void) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return (uint32_t)((state * 0x2545F4914F6CDD1Du) >> 32);
}

/* Fills bytes with one instruction-like piece after another. */
static void fill(unsigned char* bytes, size_t size) {
  size_t i = 0;
  while (i < size) {
    unsigned char piece[16];
    size_t n = 0;
    const uint32_t r = next();
    const uint32_t w = next();
    switch (r % 16) {
      case 0: /* call near */
      case 1:
        piece[n++] = 0xE8, piece[n++] = (unsigned char)w, piece[n++] = (unsigned char)(w >> 8);
        break;
      case 2: /* jmp near */
        piece[n++] = 0xE9, piece[n++] = (unsigned char)w, piece[n++] = (unsigned char)(w >> 8);
        break;
      case 3: /* jcc short */
      case 4:
        piece[n++] = (unsigned char)(0x70 + (w & 15)), piece[n++] = (unsigned char)(w >> 8);
        break;
      case 5: /* jmp short */
        piece[n++] = 0xEB, piece[n++] = (unsigned char)(w >> 8);
        break;
      case 6: /* mov reg, imm16 */
      case 7:
        piece[n++] = (unsigned char)(0xB8 + (w & 7)), piece[n++] = (unsigned char)(w >> 8),
        piece[n++] = (unsigned char)(w >> 16);
        break;
      case 8: /* mov reg, [disp16] */
        piece[n++] = 0x8B, piece[n++] = (unsigned char)(0x06 + (w & 0x38)),
        piece[n++] = (unsigned char)(w >> 8), piece[n++] = (unsigned char)(w >> 16);
        break;
      case 9: /* push, pop, inc, dec: one byte */
      case 10:
        piece[n++] = (unsigned char)(0x40 + (w & 31));
        break;
      case 11: /* a run of zeros, as in data and padding */
        n = 1 + (w & 15);
        memset(piece, 0, n);
        break;
      case 12: /* call far */
        piece[n++] = 0x9A, piece[n++] = (unsigned char)w, piece[n++] = (unsigned char)(w >> 8),
        piece[n++] = (unsigned char)(w >> 16), piece[n++] = (unsigned char)(w >> 24);
        break;
      default: /* random data */
        n = 1 + (w & 7);
        for (size_t k = 0; k < n; ++k) piece[k] = (unsigned char)next();
        break;
    }
    if (n > size - i) n = size - i;
    memcpy(bytes + i, piece, n);
    i += n;
  }
}

/* Fills bytes with random bytes alone. */
static void fill_random(unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) bytes[i] = (unsigned char)next();
}

static void (*filler)(unsigned char*, size_t) = fill;

static int write_file(const char* path, unsigned char* bytes, size_t size, size_t chunk) {
  FILE* file = fopen(path, "wb");
  if (file == NULL) {
    perror(path);
    return 1;
  }
  for (size_t done = 0; done < size; done += chunk) {
    const size_t n = size - done < chunk ? size - done : chunk;
    filler(bytes, n);
    if (fwrite(bytes, 1, n, file) != n) {
      perror(path);
      fclose(file);
      return 1;
    }
  }
  if (fclose(file) != 0) {
    perror(path);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "-r") == 0) {
    filler = fill_random;
    ++argv;
    --argc;
  }
  if (argc == 3) {
    const size_t size = strtoull(argv[2], NULL, 0);
    const size_t chunk = 1 << 20;
    unsigned char* bytes = malloc(chunk);
    return bytes == NULL || write_file(argv[1], bytes, size, chunk);
  }
  if (argc != 4) {
    fprintf(stderr, "usage: images FOLDER COUNT BYTES | images [-r] FILE BYTES\n");
    return 2;
  }
  const long count = atol(argv[2]);
  const size_t size = strtoull(argv[3], NULL, 0);
  unsigned char* bytes = malloc(size ? size : 1);
  if (bytes == NULL) return 1;
  for (long k = 0; k < count; ++k) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%05ld.com", argv[1], k);
    if (write_file(path, bytes, size, size ? size : 1)) return 1;
  }
  return 0;
}
