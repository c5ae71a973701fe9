/*
 * Put gathers small pieces, and PutFlushing empties the buffer before it stores or writes a piece,
 * which keeps the output in order. After the first failed write WriteOut writes nothing more. The
 * free functions share no state with the writer.
 */
#include "platform/stream_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/reason.h"

namespace loxa {

// A capacity of 4096 gives a limit of 2048; from 16384 up it is 8192.
StreamWriter::StreamWriter(int fd, std::size_t capacity)
    : fd_(fd),
      buffer_(new char[capacity]),
      capacity_(capacity),
      straight_(std::min(capacity / 2, kStraightBytes)) {}

// Does not flush: bytes still buffered are lost unless Flush ran before.
StreamWriter::~StreamWriter() { delete[] buffer_; }

bool StreamWriter::WriteOut(const char* bytes, std::size_t count) {
  while (count > 0 && !failed_) {
    const ssize_t n = ::write(fd_, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed_ = true;
      reason_ = ErrorText(errno);
      break;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return !failed_;
}

bool StreamWriter::Flush() {
  const std::size_t count = used_;
  // Emptied before the write, so a failure drops the text instead of keeping it for a later flush.
  used_ = 0;
  return WriteOut(buffer_, count);
}

void StreamWriter::PutFlushing(std::string_view bytes) {
  if (failed_) return;
  if (!Flush()) return;
  if (bytes.size() >= straight_) {
    WriteOut(bytes.data(), bytes.size());
    return;
  }
  // Fits, since the buffer is empty and the piece is shorter than half the capacity.
  std::memcpy(buffer_, bytes.data(), bytes.size());
  used_ = bytes.size();
}

bool HoldClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower streams are open by now, so the open takes fd itself.
    const int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held != fd) {
      if (held >= 0) ::close(held);
      return false;
    }
  }
  return true;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

int TerminalColumns(int fd) {
  winsize size = {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool TerminalRewritesLines() {
  const char* term = ::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

unsigned AvailableProcessors() {
  cpu_set_t set;
  // The affinity mask may hold fewer processors than are online. The call fails when the kernel's
  // mask is larger than set; the online count then serves.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace loxa
