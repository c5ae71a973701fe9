/*
 * Gives one read-at-a-position interface over regular files, other seekable inputs and pipes.
 * Adopt classifies the descriptor once and records where position 0 lies. After that ReadAt goes
 * either to pread or to ReadStream, which consumes the pipe in order and can step back only within
 * a small buffer of recent bytes. Spool turns a pipe into a temporary file, after which the same
 * object reads at random positions. Failures return false and leave their text in reason_.
 */
#include "platform/file_source.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/reason.h"

namespace loxa {

namespace {

// Writes all of the bytes, through interruptions and partial writes.
bool WriteAll(int fd, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// An unnamed file in $TMPDIR or /tmp, for reading and writing; -1 on failure.
int OpenUnnamedFile() {
  const char* folder = ::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  // Only these three errors lead to the named file; any other, such as a missing folder, is
  // returned with errno intact for the caller's message.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string pattern = std::string(folder) + "/loxa-XXXXXX";
  const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
  // The open descriptor keeps the file usable without its name, and closing it frees the space.
  if (named >= 0) ::unlink(pattern.c_str());
  return named;
}

}  // namespace

FileSource::~FileSource() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool FileSource::Fail(int error) {
  reason_ = error == MappedWindow::kShrank ? "the file shrank while it was read" : ErrorText(error);
  return false;
}

bool FileSource::SpoolFailed(int error) {
  reason_ = "cannot copy the pipe to a temporary file: " + ErrorText(error);
  return false;
}

bool FileSource::Open(const char* path) { return OpenAt(AT_FDCWD, path); }

bool FileSource::OpenAt(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  return Adopt(fd, true);
}

bool FileSource::OpenStandardInput() { return Adopt(STDIN_FILENO, false); }

// Ownership is recorded before the checks, so a descriptor refused here is still closed by Close
// or the destructor.
bool FileSource::Adopt(int fd, bool owned) {
  fd_ = fd;
  owned_ = owned;
  stream_ = false;
  size_ = kUnknownSize;
  kept_ = 0;
  streamed_ = 0;
  streamEnded_ = false;
  cancelled_ = false;
  base_ = 0;
  struct stat status;
  if (::fstat(fd, &status) != 0) return Fail(errno);
  if (S_ISDIR(status.st_mode)) return Fail(EISDIR);
  // A descriptor handed down is read from where it stands, as a shell's
  // earlier reads left it; one opened here stands at 0.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (S_ISREG(status.st_mode)) {
    // Position 0 then means the current offset: a file of 100 bytes standing at 30 has size 70,
    // and one standing at 120 has size 0 instead of wrapping round.
    if (at > 0) base_ = static_cast<std::uint64_t>(at);
    // A size of 0 may be a file whose size the system does not know.
    if (status.st_size > 0)
      size_ = static_cast<std::uint64_t>(status.st_size) -
              std::min(base_, static_cast<std::uint64_t>(status.st_size));
    return true;
  }
  // What cannot seek is a stream. Other seekable inputs are read by position, but their size stays
  // unknown.
  stream_ = at < 0;
  if (!stream_) base_ = static_cast<std::uint64_t>(at);
  return true;
}

bool FileSource::CheckCancel() {
  if (cancel_ == nullptr || !cancel_->load(std::memory_order_relaxed)) return true;
  cancelled_ = true;
  reason_ = "interrupted";
  return false;
}

bool FileSource::ViewAt(std::uint64_t position, std::size_t count, const std::uint8_t*& view,
                        std::size_t& got) {
  view = nullptr;
  got = 0;
  // Success with a null view means that no view is available here, not that the input has ended.
  if (!viewsAllowed_ || stream_ || size_ == kUnknownSize) return true;
  if (!CheckCancel()) return false;
  int error = 0;
  if (!window_.View(fd_, base_ + position, count, view, got, error)) return Fail(error);
  Count(static_cast<ssize_t>(got));
  return true;
}

bool FileSource::ReadAt(std::uint64_t position, void* dest, std::size_t count, std::size_t& got) {
  got = 0;
  if (!CheckCancel()) return false;
  auto* bytes = static_cast<unsigned char*>(dest);
  bool ok;
  if (stream_) {
    ok = ReadStream(position, bytes, count, got);
  } else {
    ok = true;
    while (got < count) {
      const ssize_t n =
          ::pread(fd_, bytes + got, count - got, static_cast<off_t>(base_ + position + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = Fail(errno);
        break;
      }
      // The end of the input is no failure: the caller sees true with got below count.
      if (n == 0) break;
      Count(n);
      got += static_cast<std::size_t>(n);
    }
  }
  return ok;
}

bool FileSource::ReadMore(unsigned char* dest, std::size_t count, std::size_t& got) {
  got = 0;
  while (got < count && !streamEnded_) {
    const ssize_t n = ::read(fd_, dest + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno);
    // The end is remembered, because another read on a terminal would wait for new input.
    if (n == 0) streamEnded_ = true;
    Count(n);
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool FileSource::ReadStream(std::uint64_t position, unsigned char* dest, std::size_t count,
                            std::size_t& got) {
  // keep_ holds the last kept_ bytes before streamed_. With streamed_ at 1000 and kept_ at 100,
  // position 900 can still be served and 899 cannot.
  if (position + kept_ < streamed_) {
    reason_ = "cannot read back in a pipe";
    return false;
  }
  // What the stream still keeps of the request.
  std::size_t done = 0;
  if (position < streamed_) {
    done = static_cast<std::size_t>(std::min<std::uint64_t>(count, streamed_ - position));
    std::memcpy(dest, keep_ + kept_ - (streamed_ - position), done);
  }
  // Bytes before the request are passed over.
  while (streamed_ < position && !streamEnded_) {
    unsigned char scratch[4096];
    std::size_t n;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof scratch, position - streamed_));
    if (!ReadMore(scratch, want, n)) return false;
    streamed_ += n;
    // Skipped bytes are not saved, so what was kept no longer adjoins streamed_.
    kept_ = 0;
  }
  std::size_t fresh = 0;
  const bool ok = done < count ? ReadMore(dest + done, count - done, fresh) : true;
  // Keep the last bytes read, for a request that goes back over them.
  if (fresh >= kKeep) {
    std::memcpy(keep_, dest + done + fresh - kKeep, kKeep);
    kept_ = kKeep;
  } else if (fresh > 0) {
    // Old bytes stay only as far as the fresh ones leave room, and the oldest go first: if kKeep
    // were 10, with 8 kept and 4 fresh, 6 would stay.
    const std::size_t stay = std::min(kept_, kKeep - fresh);
    std::memmove(keep_, keep_ + kept_ - stay, stay);
    std::memcpy(keep_ + stay, dest + done, fresh);
    kept_ = stay + fresh;
  }
  streamed_ += fresh;
  got = done + fresh;
  return ok;
}

bool FileSource::Spool(std::uint64_t limit) {
  // The copy must start at the stream's first byte, so everything read so far has to be still in
  // keep_.
  if (kept_ != streamed_) {
    reason_ = "cannot read back in a pipe";
    return false;
  }
  const int spool = OpenUnnamedFile();
  if (spool < 0) return SpoolFailed(errno);
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(kept_, limit));
  bool ok = WriteAll(spool, keep_, first);
  std::uint64_t size = first;
  std::vector<unsigned char> buffer(64 * 1024);
  while (ok && !streamEnded_ && size < limit) {
    std::size_t n;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - size));
    if (!ReadMore(buffer.data(), want, n)) {
      ::close(spool);
      // ReadMore has already set the reason, which concerns the pipe and not the temporary file.
      return false;
    }
    ok = WriteAll(spool, buffer.data(), n);
    size += n;
  }
  if (!ok) {
    // Saved first, since close may change errno.
    const int error = errno;
    ::close(spool);
    return SpoolFailed(error);
  }
  if (!Close()) {
    ::close(spool);
    return false;
  }
  fd_ = spool;
  owned_ = true;
  stream_ = false;
  base_ = 0;
  size_ = size;
  return true;
}

bool FileSource::Close() {
  int error;
  if (!window_.Release(error)) {
    Close();
    // Called after the inner Close, so that the window's error is the reason that remains.
    return Fail(error);
  }
  const int fd = fd_;
  // Cleared before closing, so that a failed close is not tried again on a number that may since
  // belong to another file.
  fd_ = -1;
  if (!owned_ || fd < 0) return true;
  owned_ = false;
  if (::close(fd) != 0) return Fail(errno);
  return true;
}

}  // namespace loxa
