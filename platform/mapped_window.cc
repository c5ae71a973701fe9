#include "platform/mapped_window.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace loxa {

namespace {

std::uint64_t PageBytes() {
  static const auto bytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}

}  // namespace

bool MappedWindow::Map(int fd, std::uint64_t position, std::size_t count, int& error) {
  if (!Release(error)) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    error = errno;
    return false;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t start = position & ~(PageBytes() - 1);
  const std::uint64_t end =
      std::min(size, start + std::max<std::uint64_t>(windowBytes_, position + count - start));
  start_ = start;
  atEnd_ = true;
  if (end <= start) return true;  // nothing left: an empty window at the end
  void* const base = ::mmap(nullptr, static_cast<std::size_t>(end - start), PROT_READ, MAP_PRIVATE,
                            fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    error = errno;
    return false;
  }
  base_ = static_cast<std::uint8_t*>(base);
  length_ = static_cast<std::size_t>(end - start);
  atEnd_ = end == size;
  return true;
}

bool MappedWindow::View(int fd, std::uint64_t position, std::size_t count,
                        const std::uint8_t*& view, std::size_t& got, int& error) {
  const bool inside = base_ != nullptr && position >= start_ && position <= start_ + length_ &&
                      (position + count <= start_ + length_ || atEnd_);
  if (!inside && !Map(fd, position, count, error)) return false;
  if (base_ == nullptr) {
    // The file ends before position.
    static constexpr std::uint8_t kNothing = 0;
    view = &kNothing;
    got = 0;
    return true;
  }
  view = base_ + (position - start_);
  got = static_cast<std::size_t>(std::min<std::uint64_t>(count, start_ + length_ - position));
  return true;
}

bool MappedWindow::Release(int& error) {
  if (base_ == nullptr) return true;
  const int unmapped = ::munmap(base_, length_);
  base_ = nullptr;
  length_ = 0;
  if (unmapped == 0) return true;
  error = errno;
  return false;
}

}  // namespace loxa
