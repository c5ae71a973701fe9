#pragma once

// Line-oriented reading of a byte stream (standard input) through a fixed
// buffer. A line ends at CR, LF or CR LF; the end of the stream ends every read
// at once and is no failure.

#include <cstddef>

namespace loxa {

struct StreamInput {
  int fd = -1;
  char buffer[4096];
  std::size_t start = 0;  // next unread byte in buffer
  std::size_t end = 0;    // one past the last byte read into buffer
  bool atEnd = false;     // the stream has ended
  bool failed = false;    // a read has failed
};

// Copies up to max characters of the current line into dest and returns how
// many; the line end and whatever lies beyond max stay unread. Returns 0 at the
// end of the stream. On a failed read marks the stream failed and returns what
// it had.
std::size_t ReadStreamText(StreamInput& input, char* dest, std::size_t max);

// Discards the rest of the current line up to and including its line end.
// Returns false when a read failed.
bool SkipStreamLine(StreamInput& input);

}  // namespace loxa
