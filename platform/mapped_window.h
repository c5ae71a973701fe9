#pragma once

// Views of a regular file through a window of it mapped into memory, which
// moves on as the views do: the scan reads the page cache in place instead of
// a copy of it. The pages that the views have passed are given back as they
// go, so that what a scan holds of a file stays within a few hundred KiB,
// whatever the file's size; mapped pages count in the resident size.
//
// A file that shrinks after a window was mapped over its end cannot be read
// there (the system raises SIGBUS), so each window is cut at the file's size
// as the system gives it when the window is mapped.

#include <cstddef>
#include <cstdint>

namespace loxa {

class MappedWindow {
 public:
  // The bytes mapped at a time, unless one view needs more: few mappings
  // for a large file, and address space only, not memory.
  static constexpr std::size_t kWindowBytes = 16 * 1024 * 1024;
  // The pages behind the views are given back once they reach this many.
  static constexpr std::size_t kHeldBytes = 256 * 1024;

  // Both multiples of the page size; tests take small ones.
  explicit MappedWindow(std::size_t windowBytes = kWindowBytes, std::size_t heldBytes = kHeldBytes)
      : windowBytes_(windowBytes), heldBytes_(heldBytes) {}
  ~MappedWindow() { Release(); }
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;

  // Sets view to the bytes of the file fd from position on, and got to
  // their count: count, or fewer where the file ends. The view holds until
  // the next call. The pages before position may be given back (a view of
  // them later reads them from the file again). Returns
  // false with error set to the errno value when the file's size, the
  // mapping or the giving back failed.
  bool View(int fd, std::uint64_t position, std::size_t count, const std::uint8_t*& view,
            std::size_t& got, int& error);

  // Unmaps the window, if any. Returns false with error set when that failed.
  bool Release(int& error);
  void Release() {
    int ignored;
    Release(ignored);
  }

 private:
  // Maps the window that begins at the page of position. Returns false with
  // error set when the file's size or the mapping could not be had.
  bool Map(int fd, std::uint64_t position, std::size_t count, int& error);

  const std::size_t windowBytes_;
  const std::size_t heldBytes_;
  std::uint8_t* base_ = nullptr;
  std::uint64_t start_ = 0;  // the file's position of base_[0]
  std::size_t length_ = 0;   // bytes mapped
  bool atEnd_ = false;       // the window reaches the file's end
  std::uint64_t kept_ = 0;   // the pages before this position have been given back
};

}  // namespace loxa
