#pragma once

// A file's bytes as the search reads them: the interface that the platform
// layer's file sources give and the search takes, so that the search reads
// files without touching the system itself.

#include <cstddef>
#include <cstdint>

namespace loxa {

// Random access to the bytes of one file, given by the caller.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to count bytes from position into dest and sets got to how many
  // it read: fewer than count only at the end of the file. Returns false when
  // the read failed; the source keeps the reason.
  virtual bool ReadAt(std::uint64_t position, void* dest, std::size_t count, std::size_t& got) = 0;

  // Optionally, the bytes without a copy: sets view to up to count bytes
  // from position in the source's own memory, valid until the next ViewAt
  // or until the source is closed, and got as ReadAt does; or view to null when the source has
  // no view to give there, and the caller reads instead. Returns false when
  // it failed, as ReadAt.
  virtual bool ViewAt(std::uint64_t /*position*/, std::size_t /*count*/, const std::uint8_t*& view,
                      std::size_t& got) {
    view = nullptr;
    got = 0;
    return true;
  }
};

// A size not known beforehand (a pipe): the image ends where the reads do.
inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

}  // namespace loxa
