#pragma once

// For tests and fuzzing: a file held in memory as a ByteSource, which can be
// made to fail at a chosen read and notes any read that reaches past its end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "search/image.h"

namespace loxa::testing {

class MemoryFile : public ByteSource {
 public:
  // failingRead: the number, from 1, of the read that fails; 0 for none.
  explicit MemoryFile(std::vector<std::uint8_t> bytes, int failingRead = 0)
      : bytes_(std::move(bytes)), failingRead_(failingRead) {}

  bool ReadAt(std::uint64_t position, void* dest, std::size_t count, std::size_t& got) override {
    got = 0;
    if (++reads_ == failingRead_) return false;
    const std::uint64_t size = bytes_.size();
    if (position > size || count > size - position) readPastEnd_ = true;
    if (position >= size) return true;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - position));
    std::memcpy(dest, bytes_.data() + position, got);
    return true;
  }

  // Views into the bytes once GiveViews is called, as a mapped file gives
  // them; a view counts as a read.
  bool ViewAt(std::uint64_t position, std::size_t count, const std::uint8_t*& view,
              std::size_t& got) override {
    view = nullptr;
    got = 0;
    if (!views_) return true;
    if (++reads_ == failingRead_) return false;
    const std::uint64_t size = bytes_.size();
    view = bytes_.data() + std::min(position, size);
    got = position >= size
              ? 0
              : static_cast<std::size_t>(std::min<std::uint64_t>(count, size - position));
    return true;
  }
  void GiveViews() { views_ = true; }

  const std::uint8_t* Data() const { return bytes_.data(); }
  std::uint64_t Size() const { return bytes_.size(); }
  int Reads() const { return reads_; }
  // True when some read asked for a byte past the end of the file.
  bool ReadPastEnd() const { return readPastEnd_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int failingRead_;
  int reads_ = 0;
  bool readPastEnd_ = false;
  bool views_ = false;
};

// Bytes placed into an image of 90h, which no code kind matches.
struct Patch {
  std::size_t at;
  std::vector<std::uint8_t> bytes;
};

inline std::vector<std::uint8_t> Bytes(std::size_t length, const std::vector<Patch>& patches) {
  std::vector<std::uint8_t> bytes(length, 0x90);
  for (const Patch& patch : patches)
    std::copy(patch.bytes.begin(), patch.bytes.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(patch.at));
  return bytes;
}

}  // namespace loxa::testing
