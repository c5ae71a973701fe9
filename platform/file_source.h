#pragma once

// The input files of loxa, read as a ByteSource: a file that can seek is read
// where the scan asks (pread); a pipe is read once, from its start to its
// end, keeping the last few bytes so that the overlap of two blocks can be
// served again; a pipe that must be read out of order (an MZ image) is first
// copied into an unnamed temporary file. A failure keeps its reason as text,
// the way the system words it.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_source.h"
#include "platform/mapped_window.h"

namespace loxa {

class FileSource final : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens the named file for reading. Returns false, with the reason set,
  // when it cannot be opened or is a folder.
  bool Open(const char* path);

  // Opens the file of that name inside the open folder, as Open does.
  bool OpenAt(int folder, const char* name);

  // Takes standard input as the file, without closing it at the end. A file
  // that can seek is read from its current offset on, as position 0.
  bool OpenStandardInput();

  // Reads as ByteSource promises. A stream serves only positions at or
  // after the last few bytes it has read. Fails with the reason "interrupted"
  // once the cancel flag is set.
  bool ReadAt(std::uint64_t position, void* dest, std::size_t count, std::size_t& got) override;

  // Once views are allowed, views a regular file through a window mapped
  // into memory, which costs less than reading it even when it is small:
  // its pages come from the page cache a few at a fault, where a read
  // copies them into a buffer whose every page faults. Streams are read.
  bool ViewAt(std::uint64_t position, std::size_t count, const std::uint8_t*& view,
              std::size_t& got) override;

  // Views cost less than reads only in a process that searches one file at
  // a time: mapping and giving back pages stall its other threads (their
  // page faults wait, their address translations are flushed).
  void AllowViews(bool allowed) { viewsAllowed_ = allowed; }

  // The file's size: kUnknownSize for a pipe, or a file whose size the
  // system gives as 0 (as /proc does), which is read until its end.
  std::uint64_t Size() const { return size_; }

  // True for an input that cannot seek (a pipe, a terminal, a socket).
  bool IsStream() const { return stream_; }

  // Copies the rest of a stream, up to its first limit bytes, into an
  // unnamed temporary file ($TMPDIR or /tmp) and reads that from then on,
  // with its size known; what lies past the limit is left unread. Returns
  // false, with the reason set, when the copy failed. REQUIRES: IsStream()
  // and nothing read but what the stream still keeps (the first bytes).
  bool Spool(std::uint64_t limit = kUnknownSize);

  // Closes the file. Returns false, with the reason set, when the close
  // failed. Nothing to do when it is closed already.
  bool Close();

  // Where the reads look for the request to stop, and count their bytes.
  void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
  void SetByteCounter(std::atomic<std::uint64_t>* counter) { counter_ = counter; }

  // Why the last failure happened, e.g. "No such file or directory".
  const std::string& Reason() const { return reason_; }

  // True when the last failed read was stopped by the cancel flag.
  bool Cancelled() const { return cancelled_; }

 private:
  bool Adopt(int fd, bool owned);
  // Fails with the reason "interrupted" when the cancel flag is set.
  bool CheckCancel();
  // Adds what one read of the system brought to the counter, as it comes,
  // so that a slow pipe shows its progress.
  void Count(ssize_t bytes) {
    if (counter_ != nullptr)
      counter_->fetch_add(static_cast<std::uint64_t>(bytes), std::memory_order_relaxed);
  }
  bool Fail(int error);
  bool SpoolFailed(int error);
  bool ReadStream(std::uint64_t position, unsigned char* dest, std::size_t count, std::size_t& got);
  // Reads from the stream's current place; false on a failure.
  bool ReadMore(unsigned char* dest, std::size_t count, std::size_t& got);

  int fd_ = -1;
  bool owned_ = false;
  bool stream_ = false;
  std::uint64_t size_ = kUnknownSize;  // counted from base_
  std::uint64_t base_ = 0;             // where position 0 lies in a file that can seek
  std::string reason_;
  bool cancelled_ = false;
  const std::atomic<bool>* cancel_ = nullptr;
  std::atomic<std::uint64_t>* counter_ = nullptr;
  bool viewsAllowed_ = false;
  MappedWindow window_;

  // A stream's last bytes: those from streamed_ - kept_ to streamed_ - 1.
  static constexpr std::size_t kKeep = 512;
  unsigned char keep_[kKeep] = {};
  std::size_t kept_ = 0;
  std::uint64_t streamed_ = 0;  // bytes read from the stream so far
  bool streamEnded_ = false;
};

}  // namespace loxa
