/*
 * Both readers look at bytes through PeekByte, which refills the buffer once start reaches end,
 * and consume them by advancing start. ReadStreamText stops before a line end, so SkipStreamLine
 * must follow to reach the next line.
 */
#include "platform/stream_input.h"

#include <cerrno>

#include "platform/system.h"

namespace loxa {

namespace {

// The next byte without taking it, or -1 at the end of the stream or after a
// failed read.
int PeekByte(StreamInput& input) {
  while (input.start == input.end) {
    if (input.atEnd || input.failed) return -1;
    const ssize_t n = Sys.read(input.fd, input.buffer, sizeof input.buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      input.failed = true;
      return -1;
    }
    if (n == 0) {
      input.atEnd = true;
      return -1;
    }
    input.start = 0;
    input.end = static_cast<std::size_t>(n);
  }
  // Unsigned, so that byte 0xFF gives 255 and not -1, which means no byte.
  return static_cast<unsigned char>(input.buffer[input.start]);
}

}  // namespace

std::size_t ReadStreamText(StreamInput& input, char* dest, std::size_t max) {
  std::size_t count = 0;
  while (count < max) {
    const int c = PeekByte(input);
    if (c < 0 || c == '\r' || c == '\n') break;
    dest[count++] = static_cast<char>(c);
    ++input.start;
  }
  return count;
}

bool SkipStreamLine(StreamInput& input) {
  for (;;) {
    const int c = PeekByte(input);
    if (c < 0) return !input.failed;
    ++input.start;
    if (c == '\n') return true;
    if (c == '\r') {
      // The LF may not be in the buffer yet, so this peek can refill it, and may wait for input
      // after a lone CR.
      if (PeekByte(input) == '\n') ++input.start;
      return !input.failed;
    }
  }
}

}  // namespace loxa
