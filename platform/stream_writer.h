#pragma once

// Checked, buffered writes to standard output and standard error, and what
// loxa asks of the system about its standard streams and the machine. Text
// is gathered in a large buffer and written out in big writes; a write that
// fails (a closed stream, a full disk, a broken pipe whose signal is
// ignored) marks the writer failed and keeps its reason, and what follows is
// dropped.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace loxa {

class StreamWriter {
 public:
  // A writer on fd with a buffer of capacity bytes.
  StreamWriter(int fd, std::size_t capacity);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Appends the bytes; writes out the buffer when they do not fit, and
  // writes a piece of kStraightBytes or half the buffer or more straight
  // through, uncopied: a large piece costs a write of its own rather than a
  // copy into memory that may not have been touched yet.
  static constexpr std::size_t kStraightBytes = 8 * 1024;
  void Put(std::string_view bytes) {
    if (bytes.size() <= capacity_ - used_ && bytes.size() < straight_) {
      std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    } else {
      PutFlushing(bytes);
    }
  }

  // Writes out what is buffered. Returns false when the writer has failed.
  bool Flush();

  bool Failed() const { return failed_; }
  // Why the write failed, e.g. "Broken pipe".
  const std::string& Reason() const { return reason_; }
  int Fd() const { return fd_; }

 private:
  void PutFlushing(std::string_view bytes);
  bool WriteOut(const char* bytes, std::size_t count);

  int fd_;
  char* buffer_;
  std::size_t capacity_;
  std::size_t straight_;  // the least piece written straight through
  std::size_t used_ = 0;
  bool failed_ = false;
  std::string reason_;
};

// Gives each of the standard streams that the process was started without a
// stand-in on /dev/null that fails as a closed stream does (standard input
// open for writing only, the others for reading only), so that no file the
// run opens takes their place and a write to a closed standard output still
// fails. Returns false when it could not.
bool HoldClosedStandardStreams();

// Whether fd is a terminal.
bool IsTerminal(int fd);

// The width in columns of the terminal on fd; 80 when it cannot be learnt.
int TerminalColumns(int fd);

// Whether the terminal named by TERM can rewrite a line in place: TERM is
// set and is not "dumb".
bool TerminalRewritesLines();

// The processors this process may run on; at least 1.
unsigned AvailableProcessors();

}  // namespace loxa
