/*
 * Checks how a file's header is turned into an image, and how positions in an image become
 * addresses. Small executables are built field by field, held in memory and read through
 * ReadImage, with most limits tried on both sides: the last value that fits and the first that
 * does not. Most tests go through the local Read, which passes the file's true size; those about
 * an unknown or outdated size call ReadImage directly. The address tests need no file and fill in
 * an Image by hand.
 */
#include "search/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "search/memory_file_for_tests.h"

namespace loxa {
namespace {

using testing::MemoryFile;
using Bytes = std::vector<std::uint8_t>;

// Stores the low byte first, the order in which the reader takes words apart. Nothing is checked:
// at + 1 must lie inside the file.
void PutWord(Bytes& file, std::size_t at, std::uint16_t value) {
  file[at] = static_cast<std::uint8_t>(value);
  file[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The defaults give a whole header with an empty load module: two paragraphs, 32 bytes, cover the
// 28 fixed bytes, and an empty table is placed right behind those. A case therefore names only the
// fields it is about, in the order declared here, as designated initializers require.
struct Header {
  std::uint16_t lastPageBytes = 0, pages = 0, relocationCount = 0, headerParagraphs = 2;
  std::uint16_t stackSegment = 0, entryOffset = 0, entrySegment = 0, relocationTable = 0x1C;
};

// A file of size bytes, zero but for the signature and the header's fields
// (as far as they fit).
Bytes MzFile(const Header& header, std::size_t size, const char* signature = "MZ") {
  // The fields reach up to byte 19h, so the file starts with at least 28 bytes and is cut to its
  // size only after they are written. That is how a header of 27 bytes can be made.
  Bytes file(std::max<std::size_t>(size, 28));
  file[0] = static_cast<std::uint8_t>(signature[0]);
  file[1] = static_cast<std::uint8_t>(signature[1]);
  PutWord(file, 2, header.lastPageBytes);
  PutWord(file, 4, header.pages);
  PutWord(file, 6, header.relocationCount);
  PutWord(file, 8, header.headerParagraphs);
  PutWord(file, 0x0E, header.stackSegment);
  PutWord(file, 0x14, header.entryOffset);
  PutWord(file, 0x16, header.entrySegment);
  PutWord(file, 0x18, header.relocationTable);
  file.resize(size);
  return file;
}

// Reads the file as an image of its own size and fails the test if a read
// reached past its end.
ImageStatus Read(MemoryFile& file, const ImageOptions& options, Image& image) {
  const ImageStatus status = ReadImage(file, file.Size(), options, image);
  EXPECT_FALSE(file.ReadPastEnd());
  return status;
}

ImageOptions WithFormat(ImageFormat format) {
  ImageOptions options;
  options.format = format;
  // Differs from the default of 100h, so finding it in the image proves that the option was passed
  // on.
  options.flatOffset = 0x1234;
  return options;
}

TEST(ReadImage, MzOnlyWithAWholeHeader) {
  struct Case {
    const char* what;
    Bytes file;
    bool whole;
  };
  // Two entries of 4 bytes from 1Ch end at 24h. The header's paragraphs end at 20h, inside both
  // files that use this, so the table alone decides whether the header is whole.
  const Header table2{.relocationCount = 2};
  const Case cases[] = {
      {"empty file", {}, false},
      {"header and one page", MzFile({.pages = 1}, 600), true},
      {"ZM", MzFile({.pages = 1}, 600, "ZM"), true},
      {"no signature", MzFile({.pages = 1}, 600, "PE"), false},
      {"27 bytes", MzFile({.headerParagraphs = 1}, 27), false},
      {"28 bytes, one paragraph of header", MzFile({.headerParagraphs = 1}, 28), true},
      {"header paragraphs end one byte past the file", MzFile({.headerParagraphs = 4}, 63), false},
      {"header paragraphs end with the file", MzFile({.headerParagraphs = 4}, 64), true},
      {"header paragraphs at their most", MzFile({.headerParagraphs = 0xFFFF}, 0x1000), false},
      {"relocation table ends with the file", MzFile(table2, 0x1C + 8), true},
      {"relocation table ends one byte past the file", MzFile(table2, 0x1C + 7), false},
      {"relocation table beyond the file",
       MzFile({.relocationCount = 1, .relocationTable = 0xFFFF}, 600), false},
      {"no relocations, table offset beyond the file", MzFile({.relocationTable = 0xFFFF}, 600),
       true},
      {"65535 relocations inside the file", MzFile({.relocationCount = 0xFFFF}, 0x1C + 0xFFFF * 4),
       true},
      {"65535 relocations, the last one byte short",
       MzFile({.relocationCount = 0xFFFF}, 0x1C + 0xFFFF * 4 - 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const ImageFormat format : {ImageFormat::Auto, ImageFormat::Flat, ImageFormat::Mz}) {
      SCOPED_TRACE(static_cast<int>(format));
      MemoryFile file(c.file);
      Image image;
      const ImageStatus status = Read(file, WithFormat(format), image);
      // A header that is not whole makes Auto fall back to a flat image, while a forced MZ reports
      // it. Flat ignores even a whole header.
      const bool mz = format != ImageFormat::Flat && c.whole;
      if (format == ImageFormat::Mz && !c.whole) {
        EXPECT_EQ(status, ImageStatus::HeaderNotWhole);
        // The image was left alone, so there is nothing in it to check.
        continue;
      }
      ASSERT_EQ(status, ImageStatus::Ok);
      EXPECT_EQ(image.mz, mz);
      EXPECT_EQ(image.flatOffset, 0x1234);
      if (mz) continue;
      EXPECT_EQ(image.start, 0u);
      EXPECT_EQ(image.length, c.file.size());
      EXPECT_TRUE(image.segments.empty());
      EXPECT_TRUE(image.relocations.empty());
    }
  }
}

// How far the reader may read, and that an image cut there is the image
// of the whole file.
TEST(MzBytesRead, TheImageOfAFileCutThereIsTheWholeFilesImage) {
  struct Case {
    const char* what;
    Header header;
    std::uint64_t bytes;
  };
  // The furthest of four ends wins: the 28 fixed bytes, the header's paragraphs, the relocation
  // table and the load module. One page with 50h bytes used ends at 512 - (512 - 80) = 80 = 50h;
  // three relocations from 1000h end at 1000h + 3 x 4 = 100Ch.
  const Case cases[] = {
      {"a load module of 30h bytes", {.lastPageBytes = 0x50, .pages = 1}, 0x50},
      {"the header alone", {.headerParagraphs = 1}, 28},
      {"header paragraphs past the load module", {.pages = 1, .headerParagraphs = 0x100}, 0x1000},
      {"a last page of 512 bytes or more is whole", {.lastPageBytes = 600, .pages = 2}, 1024},
      {"relocation table past the load module",
       {.lastPageBytes = 0x40, .pages = 1, .relocationCount = 3, .relocationTable = 0x1000},
       0x100C},
      {"an empty table lies anywhere", {.relocationTable = 0xFFFF}, 32},
      {"pages at their most", {.pages = 0xFFFF}, 0xFFFFull * 512},
  };
  for (const Case& c : cases) {
    const Bytes whole = MzFile(c.header, 0x2000);
    EXPECT_EQ(MzBytesRead(whole.data()), c.bytes) << c.what;
    // With the most pages the end lies far past the 2000h bytes built here, so there is no shorter
    // file to compare.
    if (c.bytes >= whole.size()) continue;
    MemoryFile all(whole);
    MemoryFile cut(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.bytes)));
    Image fromAll, fromCut;
    ASSERT_EQ(Read(all, {}, fromAll), ImageStatus::Ok) << c.what;
    ASSERT_EQ(Read(cut, {}, fromCut), ImageStatus::Ok) << c.what;
    // A cut that damaged the header would still give Ok, as a flat image, so the kind of image is
    // checked too.
    EXPECT_TRUE(fromAll.mz && fromCut.mz) << c.what;
    EXPECT_EQ(fromCut.start, fromAll.start) << c.what;
    EXPECT_EQ(fromCut.length, fromAll.length) << c.what;
    EXPECT_EQ(fromCut.segments, fromAll.segments) << c.what;
    EXPECT_EQ(fromCut.relocations, fromAll.relocations) << c.what;
  }
}

TEST(ReadImage, SizeNotKnown) {
  // The header is whole, so only the missing size keeps the file from being read as MZ. That is
  // settled before the first read, and the count of reads stays 0 even when MZ is forced.
  MemoryFile file(MzFile({.pages = 1}, 600));
  Image image;
  ASSERT_EQ(ReadImage(file, kUnknownSize, WithFormat(ImageFormat::Auto), image), ImageStatus::Ok);
  EXPECT_FALSE(image.mz);
  EXPECT_EQ(image.length, kUnknownSize);
  EXPECT_EQ(ReadImage(file, kUnknownSize, WithFormat(ImageFormat::Mz), image),
            ImageStatus::HeaderNotWhole);
  EXPECT_EQ(file.Reads(), 0);
}

TEST(ReadImage, LoadModuleAsFarAsTheHeaderIsTrue) {
  struct Case {
    const char* what;
    Header header;
    std::size_t fileSize;
    std::uint64_t start, length;
  };
  // The length is the load module's end, cut at the end of the file, less the start. Two pages
  // with 10h bytes in the last end at 1024 - (512 - 16) = 528, which leaves 496 after a header of
  // 32. An end at or before the start gives 0 instead of wrapping round.
  const Case cases[] = {
      {"last page partly used", {.lastPageBytes = 0x10, .pages = 2}, 2000, 32, 512 + 0x10 - 32},
      {"last page 0: all of it", {.pages = 2}, 2000, 32, 1024 - 32},
      {"last page 512", {.lastPageBytes = 512, .pages = 2}, 2000, 32, 1024 - 32},
      {"last page 513: the whole page", {.lastPageBytes = 513, .pages = 2}, 2000, 32, 1024 - 32},
      {"last page FFFFh: the whole page",
       {.lastPageBytes = 0xFFFF, .pages = 2},
       2000,
       32,
       1024 - 32},
      {"overlay after the load module", {.lastPageBytes = 100, .pages = 1}, 2000, 32, 100 - 32},
      {"cut at the end of the file", {.pages = 4}, 1000, 32, 1000 - 32},
      {"no pages", {.lastPageBytes = 100}, 1000, 32, 0},
      {"ends before it begins", {.lastPageBytes = 16, .pages = 1}, 1000, 32, 0},
      {"header ends the file", {.pages = 1}, 32, 32, 0},
      {"header size 0: the header is in the load module",
       {.lastPageBytes = 100, .pages = 1, .headerParagraphs = 0},
       1000,
       0,
       100},
      {"every field at its most",
       {.lastPageBytes = 0xFFFF, .pages = 0xFFFF, .headerParagraphs = 0xFFFF},
       0xFFFF0 + 10,
       0xFFFF0,
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file(MzFile(c.header, c.fileSize));
    Image image;
    ASSERT_EQ(Read(file, WithFormat(ImageFormat::Auto), image), ImageStatus::Ok);
    EXPECT_TRUE(image.mz);
    EXPECT_EQ(image.start, c.start);
    EXPECT_EQ(image.length, c.length);
  }
}

// An MZ file with a header of 100h bytes and a load module of moduleLength
// bytes, the relocation entries (offset, segment) at the file position
// table, and the words at the given load-module positions.
struct Program {
  std::uint16_t entrySegment = 0, stackSegment = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;
  std::vector<std::pair<std::size_t, std::uint16_t>> words;
  std::uint16_t table = 0x1C;
  std::size_t moduleLength = 0x200;
};

constexpr std::size_t kProgramStart = 0x100;

Bytes ProgramFile(const Program& program) {
  const std::size_t end = kProgramStart + program.moduleLength;
  // The remainder and the page count rounded up describe the end exactly. With the default module
  // the end is 300h = 768: 256 bytes in the last of 2 pages, and 1024 - 256 = 768. A remainder of
  // 0 stands for a full last page.
  Bytes file = MzFile({.lastPageBytes = static_cast<std::uint16_t>(end % 512),
                       .pages = static_cast<std::uint16_t>((end + 511) / 512),
                       .relocationCount = static_cast<std::uint16_t>(program.entries.size()),
                       .headerParagraphs = kProgramStart / 16,
                       .stackSegment = program.stackSegment,
                       .entryOffset = 0x42,
                       .entrySegment = program.entrySegment,
                       .relocationTable = program.table},
                      end);
  for (const auto& [position, value] : program.words)
    PutWord(file, kProgramStart + position, value);
  // The entries are written after the words, so where a table lies inside the load module its
  // entries win over words at the same place.
  std::size_t at = program.table;
  for (const auto& [offset, segment] : program.entries) {
    PutWord(file, at, offset);
    PutWord(file, at + 2, segment);
    at += 4;
  }
  return file;
}

TEST(ReadImage, SegmentsAndRelocations) {
  struct Case {
    const char* what;
    Program program;
    std::vector<std::uint16_t> segments;
    std::vector<std::uint32_t> relocations;
  };
  // The module has 200h bytes unless a case says otherwise, so segment 1Fh (base 1F0h) is kept and
  // 20h (base 200h) is dropped. A relocation stays listed even when the segment it holds is
  // dropped. Entries (10h, 0) and (0, 1) name the same position, 10h. In the table inside the
  // module, the entry at 20h names position 22h, its own segment field, and so yields segment 2.
  const Case cases[] = {
      {"CS and SS inside", {.entrySegment = 0x10, .stackSegment = 0x1F}, {0, 0x10, 0x1F}, {}},
      {"CS and SS at the end and past it", {.entrySegment = 0x20, .stackSegment = 0xFFFF}, {0}, {}},
      {"CS and SS the same", {.entrySegment = 0x11, .stackSegment = 0x11}, {0, 0x11}, {}},
      {"relocated words",
       {.entries = {{0, 0}, {4, 1}}, .words = {{0, 0x8}, {0x14, 0x12}}},
       {0, 0x8, 0x12},
       {0, 0x14}},
      {"a relocated word naming a segment past the end",
       {.entries = {{6, 0}}, .words = {{6, 0x20}}},
       {0},
       {6}},
      {"the last word of the load module",
       {.entries = {{0x1FE, 0}}, .words = {{0x1FE, 5}}},
       {0, 5},
       {0x1FE}},
      {"a word whose second byte is past the end", {.entries = {{0x1FF, 0}}}, {0}, {}},
      {"an entry far outside", {.entries = {{0xFFFF, 0xFFFF}}}, {0}, {}},
      {"unsorted, duplicate and overlapping entries",
       {.entries = {{0x10, 0}, {0, 1}, {2, 0}, {0x11, 0}, {2, 0}}, .words = {{2, 3}, {0x10, 7}}},
       {0, 3, 7},
       {2, 0x10, 0x11}},
      {"a table inside the load module, naming its own segment field",
       {.entries = {{2, 2}}, .table = kProgramStart + 0x20},
       {0, 2},
       {0x22}},
      {"a short load module",
       {.entrySegment = 2,
        .stackSegment = 3,
        .entries = {{0x1F, 0}, {0x20, 0}},
        .words = {{0x1F, 1}},
        .moduleLength = 0x21},
       {0, 1, 2},
       {0x1F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file(ProgramFile(c.program));
    Image image;
    ASSERT_EQ(Read(file, WithFormat(ImageFormat::Auto), image), ImageStatus::Ok);
    ASSERT_TRUE(image.mz);
    EXPECT_EQ(image.length, c.program.moduleLength);
    EXPECT_EQ(image.segments, c.segments);
    EXPECT_EQ(image.relocations, c.relocations);
    EXPECT_EQ(image.entrySegment, c.program.entrySegment);
    EXPECT_EQ(image.entryOffset, 0x42);
  }
}

TEST(ReadImage, RelocatedWordsFarApart) {
  // Words at the first position, across the first 64 KiB, and at the
  // farthest position an entry can name.
  const Program program{.entries = {{0xFFFF, 0xFFFF}, {0xFFFF, 0}, {0, 0}},
                        .words = {{0, 0x1000}, {0xFFFF, 0xABCD}, {0x10FFEF, 0x8000}},
                        .moduleLength = 0x10FFF1};
  // The reader takes relocated words in pieces of 64 KiB. The piece from 0 ends at 10000h, but the
  // word at FFFFh needs the byte at 10000h too, so a new piece has to start at the word itself.
  // The farthest word lies at FFFF0h + FFFFh = 10FFEFh, and the module is just long enough to hold
  // both its bytes.
  MemoryFile file(ProgramFile(program));
  Image image;
  ASSERT_EQ(Read(file, WithFormat(ImageFormat::Auto), image), ImageStatus::Ok);
  EXPECT_EQ(image.relocations, (std::vector<std::uint32_t>{0, 0xFFFF, 0x10FFEF}));
  EXPECT_EQ(image.segments, (std::vector<std::uint16_t>{0, 0x1000, 0x8000, 0xABCD}));
}

TEST(ReadImage, SegmentsGiven) {
  const Program program{.entrySegment = 0x10,
                        .stackSegment = 0x11,
                        .entries = {{4, 0}, {2, 0}},
                        .words = {{4, 0x12}}};
  MemoryFile file(ProgramFile(program));
  ImageOptions options;
  options.segmentsGiven = true;
  // The given list replaces CS, SS and the relocated word's segment 12h, but it is settled like
  // them: sorted, made distinct, given a 0, and rid of 20h and FFFFh, whose bases lie outside the
  // module. The relocations are still read.
  options.segments = {0x1F, 3, 0x20, 3, 0xFFFF};
  Image image;
  ASSERT_EQ(Read(file, options, image), ImageStatus::Ok);
  EXPECT_EQ(image.segments, (std::vector<std::uint16_t>{0, 3, 0x1F}));
  EXPECT_EQ(image.relocations, (std::vector<std::uint32_t>{2, 4}));

  // An empty list still counts as given, so the header's segments do not come back.
  options.segments.clear();
  ASSERT_EQ(Read(file, options, image), ImageStatus::Ok);
  EXPECT_EQ(image.segments, (std::vector<std::uint16_t>{0}));
}

TEST(ReadImage, ReadFailures) {
  // The header, the relocation table, then the relocated words are read.
  const Bytes bytes = ProgramFile({.entries = {{4, 0}}, .words = {{4, 0x12}}});
  for (const int failing : {1, 2, 3}) {
    for (const ImageFormat format : {ImageFormat::Auto, ImageFormat::Mz}) {
      SCOPED_TRACE(failing);
      MemoryFile file(bytes, failing);
      Image image;
      // A marker that shows whether the image was touched. Auto must not fall back to flat after a
      // failed read, as the file may well be an MZ executable.
      image.length = 12345;
      EXPECT_EQ(Read(file, WithFormat(format), image), ImageStatus::ReadFailed);
      EXPECT_EQ(image.length, 12345u) << "the image is left alone";
    }
  }
  // A flat image needs only the size, so the read that is set to fail is never made.
  MemoryFile file(bytes, 1);
  Image image;
  ASSERT_EQ(Read(file, WithFormat(ImageFormat::Flat), image), ImageStatus::Ok);
  EXPECT_EQ(file.Reads(), 0);
}

// A file that has shrunk since its size was taken ends the reads early:
// the reader takes what is still there and treats the rest as missing.
TEST(ReadImage, FileShrankSinceItsSizeWasTaken) {
  const Program program{.entries = {{0x10, 0}, {0x1F0, 0}}, .words = {{0x10, 3}, {0x1F0, 4}}};
  const Bytes whole = ProgramFile(program);
  struct Case {
    const char* what;
    std::size_t left;  // the bytes still there
    bool mz;
    std::vector<std::uint16_t> segments;
  };
  // The table needs 8 bytes from 1Ch and has 6 left in the second case, so the header no longer
  // counts as whole. In the third, 100h bytes of the module remain: the word at 10h gives segment
  // 3, the one at 1F0h is gone, and its segment 4 is missing from the list without an error.
  const Case cases[] = {
      {"header cut", 20, false, {}},
      {"relocation table cut", 0x1C + 6, false, {}},
      {"a relocated word cut", kProgramStart + 0x100, true, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.left)));
    Image image;
    // The old size is passed on purpose, so reads go past the end of the file; the local Read
    // would pass the new size and fail the test on such reads.
    ASSERT_EQ(ReadImage(file, whole.size(), WithFormat(ImageFormat::Auto), image), ImageStatus::Ok);
    EXPECT_EQ(image.mz, c.mz);
    // Both lengths come from the size that was passed, not from the bytes still there.
    EXPECT_EQ(image.length, c.mz ? program.moduleLength : whole.size());
    EXPECT_EQ(image.segments, c.segments);
    EXPECT_EQ(ReadImage(file, whole.size(), WithFormat(ImageFormat::Mz), image) == ImageStatus::Ok,
              c.mz);
  }
}

TEST(RunAt, MzHomeSegments) {
  Image image;
  image.mz = true;
  image.length = 0x30010;
  image.segments = {0, 0x10, 0x2000};
  struct Case {
    std::uint64_t position, begin, end;
    std::uint16_t segment, offset;  // the position's
  };
  // The home segment has the nearest base at or below the position and moves up by 1000h for each
  // 64 KiB passed. Position 10100h is 10000h past the base of segment 10h, so its home is 1010h;
  // that run would reach 20100h, but segment 2000h cuts it at 20000h.
  const Case cases[] = {
      {0, 0, 0x100, 0, 0},
      {0xFF, 0, 0x100, 0, 0xFF},
      {0x100, 0x100, 0x10100, 0x10, 0},
      {0x100FF, 0x100, 0x10100, 0x10, 0xFFFF},
      {0x10100, 0x10100, 0x20000, 0x1010, 0},       // past 64 KiB from its base
      {0x1FFFF, 0x10100, 0x20000, 0x1010, 0xFEFF},  // up to the next segment
      {0x20000, 0x20000, 0x30000, 0x2000, 0},
      {0x30000, 0x30000, 0x30010, 0x3000, 0},  // to the end of the image
      {0x3000F, 0x30000, 0x30010, 0x3000, 0xF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // The plain name Run would find the member function of the test's base class, testing::Test,
    // so the type needs its namespace.
    const loxa::Run run = RunAt(image, c.position);
    EXPECT_EQ(run.begin, c.begin);
    EXPECT_EQ(run.end, c.end);
    EXPECT_TRUE(run.hasSegment);
    EXPECT_EQ(run.segment, c.segment);
    EXPECT_EQ(run.offset, 0);
    const Address address = AddressOf(image, c.position);
    EXPECT_TRUE(address.hasSegment);
    EXPECT_EQ(address.segment, c.segment);
    EXPECT_EQ(address.offset, c.offset);
  }
}

TEST(RunAt, FlatOffsetsWrap) {
  for (const std::uint64_t length : {std::uint64_t{0x20000}, kUnknownSize}) {
    Image image;
    image.length = length;
    // Close enough to the top that the offsets wrap early: position 100h gives FF00h + 100h =
    // 10000h, which is 0 in 16 bits.
    image.flatOffset = 0xFF00;
    const loxa::Run run = RunAt(image, 0x100);
    EXPECT_EQ(run.begin, 0u);
    EXPECT_EQ(run.end, length);
    EXPECT_FALSE(run.hasSegment);
    EXPECT_EQ(run.offset, 0xFF00);
    const std::pair<std::uint64_t, std::uint16_t> cases[] = {
        {0, 0xFF00}, {0xFF, 0xFFFF}, {0x100, 0}, {0x100FF, 0xFFFF}, {0x1FFFF, 0xFEFF}};
    for (const auto& [position, offset] : cases) {
      const Address address = AddressOf(image, position);
      EXPECT_FALSE(address.hasSegment);
      EXPECT_EQ(address.offset, offset) << position;
    }
  }
  Image image;
  image.length = kUnknownSize;
  // 2^40 is a multiple of 65536, so the offset comes back to that of the first byte.
  EXPECT_EQ(AddressOf(image, std::uint64_t{1} << 40).offset, 0x100) << "beyond any real file";
}

}  // namespace
}  // namespace loxa
