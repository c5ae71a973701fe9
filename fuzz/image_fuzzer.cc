// The image reader on any file with any options, against what an image
// promises: the header taken only where it is whole, the load module inside
// the file, the segments and relocations sorted, distinct and inside it, and
// every sampled position in the run and at the address that its home segment
// gives. No read reaches past the end of the file. The input: one byte of
// flags (bits 0-1 the format, bit 2 segments given, bit 3 size not known,
// bits 4-5 the read that fails, 0 for none), two bytes of the flat offset,
// one byte whose low three bits count the segments given, two bytes for
// each, then the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "search/image.h"
#include "search/memory_file_for_tests.h"

namespace {

using loxa::Image;
using loxa::ImageFormat;
using loxa::ImageStatus;

void Check(bool condition) {
  if (!condition) std::abort();
}

unsigned Word(const std::vector<std::uint8_t>& file, std::size_t at) {
  return static_cast<unsigned>(file[at] | file[at + 1] << 8);
}

// Whether the file is an MZ executable with a whole header, from the
// definition alone.
bool WholeMz(const std::vector<std::uint8_t>& file) {
  if (file.size() < 28 || !loxa::HasMzSignature(file.data(), file.size())) return false;
  const unsigned count = Word(file, 6);
  return Word(file, 8) * 16u <= file.size() &&
         (count == 0 || Word(file, 0x18) + 4u * count <= file.size());
}

// The run and the address of position, against the home segment found by
// going through every segment.
void CheckPosition(const Image& image, std::uint64_t position) {
  const loxa::Run run = loxa::RunAt(image, position);
  const loxa::Address address = loxa::AddressOf(image, position);
  Check(address.hasSegment == image.mz && run.hasSegment == image.mz);
  if (!image.mz) {
    Check(run.begin == 0 && run.end == image.length && run.offset == image.flatOffset);
    Check(address.offset == ((image.flatOffset + position) & 0xFFFF));
    return;
  }
  std::uint64_t base = 0, next = image.length;
  for (const std::uint16_t segment : image.segments) {
    const std::uint64_t at = segment * std::uint64_t{16};
    if (at <= position)
      base = at;
    else if (at < next)
      next = at;
  }
  const std::uint64_t steps = (position - base) >> 16;
  Check(run.begin == base + (steps << 16));
  Check(run.end == std::min(run.begin + 0x10000, next));
  Check(run.begin <= position && position < run.end && run.offset == 0);
  Check(run.segment == static_cast<std::uint16_t>(base / 16 + 0x1000 * steps));
  Check(address.segment == run.segment && address.offset == position - run.begin);
  for (const std::uint64_t inside : {run.begin, run.end - 1}) {
    const loxa::Run same = loxa::RunAt(image, inside);
    Check(same.begin == run.begin && same.end == run.end && same.segment == run.segment);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned flags = data[0];
  loxa::ImageOptions options;
  constexpr ImageFormat kFormats[] = {ImageFormat::Auto, ImageFormat::Flat, ImageFormat::Mz,
                                      ImageFormat::Auto};
  options.format = kFormats[flags & 3];
  options.segmentsGiven = flags & 4;
  const bool sizeKnown = !(flags & 8);
  const int failingRead = static_cast<int>(flags >> 4 & 3);
  options.flatOffset = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  const std::size_t given = data[3] & 7;
  if (size < 4 + 2 * given) return 0;
  for (std::size_t i = 0; i < given; ++i)
    options.segments.push_back(static_cast<std::uint16_t>(data[4 + 2 * i] | data[5 + 2 * i] << 8));
  const std::vector<std::uint8_t> bytes(data + 4 + 2 * given, data + size);
  const std::uint64_t fileSize = sizeKnown ? bytes.size() : loxa::kUnknownSize;

  loxa::testing::MemoryFile file(bytes, failingRead);
  Image image;
  image.length = 12345;
  const ImageStatus status = loxa::ReadImage(file, fileSize, options, image);
  Check(!file.ReadPastEnd());
  if (!sizeKnown) Check(file.Reads() == 0);
  if (status == ImageStatus::Ok) Check(failingRead == 0 || file.Reads() < failingRead);
  if (status != ImageStatus::Ok) {
    Check(image.length == 12345 && !image.mz);
    Check(status == ImageStatus::ReadFailed ? failingRead != 0 && file.Reads() >= failingRead
                                            : options.format == ImageFormat::Mz);
    Check(status == ImageStatus::ReadFailed || !sizeKnown || !WholeMz(bytes));
    return 0;
  }

  const bool mz = options.format != ImageFormat::Flat && sizeKnown && WholeMz(bytes);
  Check(image.mz == mz && image.flatOffset == options.flatOffset);
  if (!mz) {
    Check(image.start == 0 && image.length == fileSize);
    Check(image.segments.empty() && image.relocations.empty());
  } else {
    Check(image.start == Word(bytes, 8) * 16u && image.start <= bytes.size());
    Check(image.length <= bytes.size() - image.start);
    Check(image.entryOffset == Word(bytes, 0x14) && image.entrySegment == Word(bytes, 0x16));
    Check(!image.segments.empty() && image.segments[0] == 0);
    for (std::size_t i = 1; i < image.segments.size(); ++i) {
      Check(image.segments[i - 1] < image.segments[i]);
      Check(image.segments[i] * std::uint64_t{16} < image.length);
    }
    for (std::size_t i = 0; i < image.relocations.size(); ++i) {
      Check(i == 0 || image.relocations[i - 1] < image.relocations[i]);
      Check(image.relocations[i] + std::uint64_t{2} <= image.length);
    }
    // The same, entry by entry, as the header describes them.
    std::set<std::uint32_t> relocations;
    for (unsigned i = 0; i < Word(bytes, 6); ++i) {
      const std::size_t at = Word(bytes, 0x18) + 4u * i;
      const std::uint32_t position = Word(bytes, at + 2) * 16u + Word(bytes, at);
      if (position + std::uint64_t{2} <= image.length) relocations.insert(position);
    }
    Check(std::equal(relocations.begin(), relocations.end(), image.relocations.begin(),
                     image.relocations.end()));
    std::set<std::uint16_t> segments = {0};
    std::vector<unsigned> named(options.segments.begin(), options.segments.end());
    if (!options.segmentsGiven) {
      named = {Word(bytes, 0x0E), Word(bytes, 0x16)};
      for (const std::uint32_t position : relocations)
        named.push_back(Word(bytes, image.start + position));
    }
    for (const unsigned segment : named)
      if (segment * 16u < image.length) segments.insert(static_cast<std::uint16_t>(segment));
    Check(
        std::equal(segments.begin(), segments.end(), image.segments.begin(), image.segments.end()));
  }

  // Positions where runs begin and end, and where the image ends.
  std::vector<std::uint64_t> positions = {0, image.length - 1, image.length / 2, 0xFFFF, 0x10000};
  for (const std::uint16_t segment : image.segments) {
    const std::uint64_t base = segment * std::uint64_t{16};
    positions.insert(positions.end(),
                     {base - 1, base, base + 0xFFFF, base + 0x10000, base + 0x2FFFF});
  }
  for (std::size_t i = 0; i < image.relocations.size() && i < 16; ++i)
    positions.push_back(image.relocations[i]);
  for (const std::uint64_t position : positions)
    if (position < image.length) CheckPosition(image, position);
  return 0;
}
