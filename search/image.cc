#include "search/image.h"

#include <algorithm>
#include <utility>

namespace loxa {

bool HasMzSignature(const std::uint8_t* head, std::size_t size) {
  return size >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'));
}

// ---- The MZ header ------------------------------------------------------

namespace {

constexpr std::size_t kHeaderBytes = kMzHeaderBytes;
constexpr std::uint64_t kPageBytes = 512;
constexpr std::size_t kRelocationEntryBytes = 4;
// The relocated words are read in pieces of this many bytes. They all lie
// below load-module position 110000h (FFFFh x 16 + FFFFh + 2), so a few
// pieces cover them whatever the table holds, and the memory stays small.
constexpr std::size_t kPieceBytes = 64 * 1024;

std::uint16_t Word(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

enum class Read { Whole, Short, Failed };

// Reads count bytes at position; Short when the file ends before them.
Read ReadWhole(ByteSource& file, std::uint64_t position, void* dest, std::size_t count) {
  std::size_t got = 0;
  if (!file.ReadAt(position, dest, count, got)) return Read::Failed;
  return got == count ? Read::Whole : Read::Short;
}

// The fields of the fixed header that the image is made of.
struct MzHeader {
  std::uint16_t lastPageBytes, pages, relocationCount, headerParagraphs;
  std::uint16_t stackSegment, entryOffset, entrySegment, relocationTable;
};

MzHeader Fields(const std::uint8_t* bytes) {
  return MzHeader{Word(bytes + 2),    Word(bytes + 4),    Word(bytes + 6),    Word(bytes + 8),
                  Word(bytes + 0x0E), Word(bytes + 0x14), Word(bytes + 0x16), Word(bytes + 0x18)};
}

// Where the relocation table ends in the file; 0 for an empty table, which
// lies anywhere.
std::uint64_t TableEnd(const MzHeader& header) {
  if (header.relocationCount == 0) return 0;
  return header.relocationTable + std::uint64_t{header.relocationCount} * kRelocationEntryBytes;
}

// True when the header's paragraphs and the relocation table lie inside a
// file of fileSize bytes.
bool IsWhole(const MzHeader& header, std::uint64_t fileSize) {
  return header.headerParagraphs * std::uint64_t{16} <= fileSize && TableEnd(header) <= fileSize;
}

// Where the load module ends in the file as the header gives it, before the
// cut at the end of the file. The last page holds lastPageBytes of its 512
// when that is not 0; more than 512 cannot be true, and the page count's
// whole page is taken instead.
std::uint64_t LoadModuleEnd(const MzHeader& header) {
  const std::uint64_t pagesEnd = header.pages * kPageBytes;
  const std::uint64_t last = std::min<std::uint64_t>(header.lastPageBytes, kPageBytes);
  const std::uint64_t unused = last == 0 ? 0 : kPageBytes - last;
  return pagesEnd > unused ? pagesEnd - unused : 0;
}

}  // namespace

std::uint64_t MzBytesRead(const std::uint8_t* head) {
  const MzHeader header = Fields(head);
  return std::max({std::uint64_t{kHeaderBytes}, header.headerParagraphs * std::uint64_t{16},
                   TableEnd(header), LoadModuleEnd(header)});
}

namespace {

// The load-module positions of the words that the relocation table's
// entries name and that lie wholly inside a load module of length bytes,
// sorted and distinct.
std::vector<std::uint32_t> Relocations(const std::vector<std::uint8_t>& table,
                                       std::uint64_t length) {
  std::vector<std::uint32_t> positions;
  positions.reserve(table.size() / kRelocationEntryBytes);
  for (std::size_t at = 0; at < table.size(); at += kRelocationEntryBytes) {
    const std::uint64_t position =
        Word(table.data() + at + 2) * std::uint64_t{16} + Word(table.data() + at);
    if (position + 2 <= length) positions.push_back(static_cast<std::uint32_t>(position));
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

// Adds the segment numbers that the image's relocated words hold to segments.
// Returns false when a read failed.
bool ReadRelocatedWords(ByteSource& file, const Image& image,
                        std::vector<std::uint16_t>& segments) {
  std::vector<std::uint8_t> piece;
  std::uint64_t pieceBegin = 0, pieceEnd = 0;  // the load-module positions held in piece
  for (const std::uint32_t position : image.relocations) {
    if (position + std::uint64_t{2} > pieceEnd) {
      pieceBegin = position;
      pieceEnd = std::min<std::uint64_t>(position + kPieceBytes, image.length);
      piece.resize(static_cast<std::size_t>(pieceEnd - pieceBegin));
      std::size_t got = 0;
      if (!file.ReadAt(image.start + pieceBegin, piece.data(), piece.size(), got)) return false;
      // Short only when the file has shrunk since its size was taken: the
      // words past its new end are not there to read.
      pieceEnd = pieceBegin + got;
      if (position + std::uint64_t{2} > pieceEnd) break;
    }
    segments.push_back(Word(piece.data() + (position - pieceBegin)));
  }
  return true;
}

// Keeps 0 and the segments whose base lies inside a load module of length
// bytes, sorted and distinct.
void SettleSegments(std::vector<std::uint16_t>& segments, std::uint64_t length) {
  segments.push_back(0);
  std::erase_if(segments, [length](std::uint16_t segment) {
    return segment != 0 && segment * std::uint64_t{16} >= length;
  });
  std::sort(segments.begin(), segments.end());
  segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
}

// Reads the file as an MZ executable into image. Returns HeaderNotWhole,
// leaving image alone, when it is not one with a whole header.
ImageStatus ReadMz(ByteSource& file, std::uint64_t fileSize, const ImageOptions& options,
                   Image& image) {
  if (fileSize == kUnknownSize || fileSize < kHeaderBytes) return ImageStatus::HeaderNotWhole;
  std::uint8_t bytes[kHeaderBytes];
  Read read = ReadWhole(file, 0, bytes, sizeof bytes);
  if (read == Read::Failed) return ImageStatus::ReadFailed;
  if (read == Read::Short || !HasMzSignature(bytes, sizeof bytes))
    return ImageStatus::HeaderNotWhole;
  const MzHeader header = Fields(bytes);
  if (!IsWhole(header, fileSize)) return ImageStatus::HeaderNotWhole;
  // The table lies inside the file: it takes no more memory than the file
  // justifies.
  std::vector<std::uint8_t> table(header.relocationCount * kRelocationEntryBytes);
  if (!table.empty()) {
    read = ReadWhole(file, header.relocationTable, table.data(), table.size());
    if (read == Read::Failed) return ImageStatus::ReadFailed;
    if (read == Read::Short) return ImageStatus::HeaderNotWhole;  // the file has shrunk
  }

  Image mz;
  mz.mz = true;
  mz.flatOffset = options.flatOffset;
  mz.start = header.headerParagraphs * std::uint64_t{16};
  const std::uint64_t end = std::min(LoadModuleEnd(header), fileSize);
  mz.length = end > mz.start ? end - mz.start : 0;
  mz.entrySegment = header.entrySegment;
  mz.entryOffset = header.entryOffset;
  mz.relocations = Relocations(table, mz.length);
  if (options.segmentsGiven) {
    mz.segments = options.segments;
  } else {
    mz.segments = {header.entrySegment, header.stackSegment};
    if (!ReadRelocatedWords(file, mz, mz.segments)) return ImageStatus::ReadFailed;
  }
  SettleSegments(mz.segments, mz.length);
  image = std::move(mz);
  return ImageStatus::Ok;
}

}  // namespace

ImageStatus ReadImage(ByteSource& file, std::uint64_t fileSize, const ImageOptions& options,
                      Image& image) {
  if (options.format != ImageFormat::Flat) {
    const ImageStatus status = ReadMz(file, fileSize, options, image);
    if (status != ImageStatus::HeaderNotWhole || options.format == ImageFormat::Mz) return status;
  }
  image = Image{};
  image.length = fileSize;
  image.flatOffset = options.flatOffset;
  return ImageStatus::Ok;
}

// ---- Addresses ----------------------------------------------------------

Run RunAt(const Image& image, std::uint64_t position) {
  if (!image.mz) return Run{0, image.length, false, 0, image.flatOffset};
  // The segment with the greatest base at or below the position; 0 is
  // always among them.
  const auto after = std::upper_bound(
      image.segments.begin(), image.segments.end(), position,
      [](std::uint64_t p, std::uint16_t segment) { return p < segment * std::uint64_t{16}; });
  const std::uint16_t segment = after == image.segments.begin() ? 0 : *(after - 1);
  const std::uint64_t base = segment * std::uint64_t{16};
  // Past 64 KiB from its base, the home moves up by 1000h segments at a time.
  const std::uint64_t steps = (position - base) >> 16;
  Run run;
  run.begin = base + (steps << 16);
  run.end = std::min(run.begin + 0x10000, image.length);
  if (after != image.segments.end()) run.end = std::min<std::uint64_t>(run.end, *after * 16u);
  run.hasSegment = true;
  run.segment = static_cast<std::uint16_t>(segment + 0x1000 * steps);
  run.offset = 0;
  return run;
}

Address AddressOf(const Image& image, std::uint64_t position) {
  const Run run = RunAt(image, position);
  return Address{run.hasSegment, run.segment,
                 static_cast<std::uint16_t>(run.offset + (position - run.begin))};
}

}  // namespace loxa
