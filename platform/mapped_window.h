#pragma once

// Views of a regular file through a window of it mapped into memory, which
// moves on as the views do: the scan reads the page cache in place instead of
// a copy of it. One window of 1 MiB is mapped at a time, so that what a scan
// holds of a file (mapped pages count in the resident size) stays within it
// whatever the file's size, and the system cannot map a larger page there.
//
// Each window is cut at the file's size as the system gives it when the
// window is mapped. A file that shrinks after that cannot be read past its
// new end (the system raises SIGBUS): there the window reads as zeros, and
// its next view and its release fail with kShrank, so that the file is
// reported rather than the run ended by the signal.

#include <cstddef>
#include <cstdint>

namespace loxa {

class MappedWindow {
 public:
  // The bytes mapped at a time, unless one view needs more.
  static constexpr std::size_t kWindowBytes = 1024 * 1024;
  // The error of a window whose file shrank under it: no errno value.
  static constexpr int kShrank = -1;

  // windowBytes: a multiple of the page size; tests take small ones.
  explicit MappedWindow(std::size_t windowBytes = kWindowBytes) : windowBytes_(windowBytes) {}
  ~MappedWindow() { Release(); }
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;

  // Sets view to the bytes of the file fd from position on, and got to
  // their count: count, or fewer where the file ends. The view holds until
  // the next call. Returns false with error set to the errno value when the
  // file's size or the mapping could not be had.
  bool View(int fd, std::uint64_t position, std::size_t count, const std::uint8_t*& view,
            std::size_t& got, int& error);

  // Unmaps the window, if any. Returns false with error set when that failed.
  bool Release(int& error);
  void Release() {
    int ignored;
    Release(ignored);
  }

 private:
  // Maps the window that begins at the page of position and holds count
  // bytes from it, or those up to the end of the file.
  bool Map(int fd, std::uint64_t position, std::size_t count, int& error);

  const std::size_t windowBytes_;
  std::uint8_t* base_ = nullptr;
  std::uint64_t start_ = 0;  // the file's position of base_[0]
  std::size_t length_ = 0;   // bytes mapped
  bool atEnd_ = false;       // the window reaches the file's end
  int slot_ = -1;            // its guard against SIGBUS, when it has one
};

}  // namespace loxa
