#pragma once

// The image of a file as loxa sees it: flat, the whole file; or MZ, the load
// module of a DOS executable with its segments. Every position of an image
// has an address: in a flat image an offset, in an MZ image its home segment
// and the offset in it. The reader takes from the file only what the header
// says is true and lies inside the file; it never reads outside it.
//
// The search does not touch the system: the caller hands it the file as a
// ByteSource.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_source.h"

namespace loxa {

enum class ImageFormat { Auto, Flat, Mz };

struct ImageOptions {
  ImageFormat format = ImageFormat::Auto;  // --flat, --mz, or by the header
  std::uint16_t flatOffset = 0x100;        // -o/--offset: the offset of a flat image's first byte
  bool segmentsGiven = false;              // --segments: the MZ segments are these (and 0)
  std::vector<std::uint16_t> segments;
};

struct Image {
  bool mz = false;
  std::uint64_t start = 0;   // where the image begins in the file: 0, or the MZ header's size
  std::uint64_t length = 0;  // its bytes: flat, the file's size (kUnknownSize for a pipe);
                             // MZ, the load module cut at the end of the file
  std::uint16_t flatOffset = 0x100;

  // MZ only. The segments, sorted and distinct, each with its base (number
  // x 16) inside the load module; 0 always first.
  std::vector<std::uint16_t> segments;
  // The load-module positions of the relocated words (both bytes inside the
  // load module), sorted and distinct.
  std::vector<std::uint32_t> relocations;
  std::uint16_t entrySegment = 0, entryOffset = 0;  // CS:IP as the header gives them
};

// True when the bytes begin with "MZ" or "ZM".
bool HasMzSignature(const std::uint8_t* head, std::size_t size);

// The fixed part of an MZ header, up to and including the overlay number.
inline constexpr std::size_t kMzHeaderBytes = 28;

// How far into a file ReadImage may read when the file is an MZ executable
// whose first kMzHeaderBytes bytes are head: to the end of the header, of
// the relocation table or of the load module as the header gives them,
// whichever lies furthest; never more than about 32 MiB past the header.
std::uint64_t MzBytesRead(const std::uint8_t* head);

enum class ImageStatus {
  Ok,
  HeaderNotWhole,  // only with ImageFormat::Mz: the file is not an MZ executable with a whole
                   // header
  ReadFailed,      // the source failed; its reason says why
};

// Settles the image of a file of fileSize bytes (kUnknownSize: then it is
// flat unless options force MZ, which needs a known size). An MZ header is
// whole when it has at least 28 bytes, header paragraphs x 16 within the
// file, and the relocation table within the file. On any status but Ok the
// image is left alone.
ImageStatus ReadImage(ByteSource& file, std::uint64_t fileSize, const ImageOptions& options,
                      Image& image);

// An address: SSSS:OOOO where there is a segment, else OOOO.
struct Address {
  bool hasSegment = false;
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// The linear address of segment:offset, modulo 100000h.
inline std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
  return (segment * 16u + offset) & 0xFFFFFu;
}

// Positions begin to end - 1 of an image that share a home segment, with
// the offsets offset, offset + 1, ... In a flat image one run covers the
// whole image and its offsets wrap modulo 65536; in an MZ image they never
// wrap within a run.
struct Run {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool hasSegment = false;
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// The run that holds position. REQUIRES: position < image.length.
Run RunAt(const Image& image, std::uint64_t position);

// The address of a position. REQUIRES: position < image.length.
Address AddressOf(const Image& image, std::uint64_t position);

}  // namespace loxa
