// loxa's scan of any image for any query, block by block, against the scan
// of every reference in the whole image filtered by Matches: the same
// references, in the same order, field for field. Each reference lies inside
// the image, holds the image's bytes at its position and has that
// position's address. The scan of the image through a source agrees too,
// when the file is whole, ends early, is a pipe, or a read fails.
//
// ScanTargets finds the same, and ScanFlatReferrers, for a flat image's code,
// those whose targets lie inside it.
//
// The input: one byte of flags (bits 0-1 the image: 0 flat, 1 MZ built
// here, 2 MZ or flat as the reader takes the file, 3 one longer than a scan
// block with the bytes across its edge, for the code kinds alone, flat or,
// with bit 7, built MZ; bit 2 a segment in the query; bits 3-4 the source:
// whole, cut short, a pipe, failing; bits 5-6 the read that fails, less
// one), two bytes of kinds, two of the query's segment, two of its offset,
// two of the flat offset; one byte that, when odd, aims the query at the
// target of a reference that the image holds, moved by the rest of the byte
// less 64, with two bytes that pick the reference; one byte of block sizes
// (low three bits, plus one) and that many bytes of them; for a built MZ
// image one byte of counts (low three bits the segments, the next three the
// relocations), two bytes for each segment and three for each relocation.
// The rest is the image, or the file that the reader takes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "search/image.h"
#include "search/kinds.h"
#include "search/memory_file_for_tests.h"
#include "search/reference_scan.h"

namespace {

using loxa::Address;
using loxa::Block;
using loxa::Image;
using loxa::Kind;
using loxa::KindBit;
using loxa::Query;
using loxa::Reference;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Takes the input's bytes from the front; zeros once they run out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  unsigned Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::uint16_t Word() {
    const unsigned low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }
  std::vector<std::uint8_t> Rest() const { return {data_, data_ + size_}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

struct Collect : loxa::ReferenceSink {
  std::vector<Reference> found;
  void Found(const Reference& reference) override { found.push_back(reference); }
};

bool SameAddress(const Address& a, const Address& b) {
  return a.hasSegment == b.hasSegment && a.segment == b.segment && a.offset == b.offset;
}

bool Same(const Reference& a, const Reference& b) {
  return a.position == b.position && a.kind == b.kind && a.length == b.length &&
         std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0 && SameAddress(a.address, b.address) &&
         SameAddress(a.target, b.target);
}

void CheckSame(const std::vector<Reference>& found, const std::vector<Reference>& expected) {
  Check(found.size() == expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) Check(Same(found[i], expected[i]));
}

// The reference against the image that it was found in, decoded again from
// its bytes: inside the image, at its position's address, in order after
// the one before it.
void CheckReference(const Image& image, const std::vector<std::uint8_t>& bytes,
                    const Reference& reference, const Reference* before) {
  const std::uint64_t r = reference.position;
  Check(r < bytes.size() && reference.length <= bytes.size() - r);
  Check(std::memcmp(reference.bytes, bytes.data() + r, reference.length) == 0);
  Check(SameAddress(reference.address, loxa::AddressOf(image, r)));
  if (before != nullptr)
    Check(before->position < r || (before->position == r && before->kind < reference.kind));
  const std::uint8_t* const b = reference.bytes;
  const auto word = [&](int at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
  const auto near = [&](std::uint16_t displacement) {
    Check(SameAddress(reference.target,
                      Address{image.mz, reference.address.segment,
                              static_cast<std::uint16_t>(reference.address.offset +
                                                         reference.length + displacement)}));
  };
  const auto d8 = static_cast<std::uint16_t>(static_cast<std::int8_t>(b[1]));
  switch (reference.kind) {
    case Kind::Dw:
      Check(reference.length == 2 && SameAddress(reference.target, Address{false, 0, word(0)}));
      break;
    case Kind::Call:
    case Kind::Jmp:
    case Kind::Unk:
      Check(reference.length == 3);
      Check((b[0] == 0xE8) == (reference.kind == Kind::Call));
      Check((b[0] == 0xE9) == (reference.kind == Kind::Jmp));
      near(word(1));
      break;
    case Kind::Short:
      Check(reference.length == 2 && b[0] == 0xEB);
      near(d8);
      break;
    case Kind::Loop:
      Check(reference.length == 2 && b[0] >= 0xE0 && b[0] <= 0xE3);
      near(d8);
      break;
    case Kind::Jcc:
      if (reference.length == 2) {
        Check(b[0] >= 0x70 && b[0] <= 0x7F);
        near(d8);
      } else {
        Check(reference.length == 4 && b[0] == 0x0F && (b[1] & 0xF0) == 0x80);
        near(word(2));
      }
      break;
    case Kind::Callf:
    case Kind::Jmpf:
      Check(reference.length == 5 && b[0] == (reference.kind == Kind::Callf ? 0x9A : 0xEA));
      Check(SameAddress(reference.target, Address{true, word(3), word(1)}));
      break;
  }
}

// An MZ image of length bytes whose segments and relocated words the input
// gives, each brought inside it: segment 0 and up to seven more, sorted and
// distinct, as the reader would leave them.
Image BuiltMz(Input& input, std::size_t length) {
  Image image;
  image.mz = true;
  image.length = length;
  const unsigned counts = input.Byte();
  image.segments = {0};
  for (unsigned i = 0; i < (counts & 7); ++i)
    image.segments.push_back(static_cast<std::uint16_t>(input.Word() % ((length + 15) / 16 + 1)));
  for (unsigned i = 0; i < (counts >> 3 & 7); ++i) {
    const std::uint32_t low = input.Word();
    image.relocations.push_back(low | input.Byte() << 16);
  }
  std::erase_if(image.segments,
                [&](std::uint16_t segment) { return segment * std::uint64_t{16} >= length; });
  image.segments.push_back(0);
  std::erase_if(image.relocations,
                [&](std::uint32_t at) { return at + std::uint64_t{2} > length; });
  const auto settle = [](auto& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  };
  settle(image.segments);
  settle(image.relocations);
  return image;
}

// Every reference of the kinds in the first length bytes of the image,
// scanned as one block.
std::vector<Reference> ScanWhole(const Image& image, const std::vector<std::uint8_t>& bytes,
                                 std::size_t length, loxa::KindSet kinds) {
  const std::vector<std::uint8_t> part(bytes.begin(),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(length));
  Collect all;
  loxa::ScanAll(image, kinds, Block{part.data(), 0, length, length}, all);
  return all.found;
}

// Those of the references that the query matches.
std::vector<Reference> Matching(const std::vector<Reference>& references, const Query& query) {
  std::vector<Reference> matching;
  for (const Reference& reference : references)
    if (loxa::Matches(query, reference)) matching.push_back(reference);
  return matching;
}

class Targets : public loxa::TargetSink {
 public:
  void Found(std::span<const loxa::FoundTarget> batch) override {
    found.insert(found.end(), batch.begin(), batch.end());
  }
  std::vector<loxa::FoundTarget> found;
};

class Referrers : public loxa::ReferrerSink {
 public:
  void Found(std::span<const loxa::Referrer> batch) override {
    found.insert(found.end(), batch.begin(), batch.end());
  }
  std::vector<loxa::Referrer> found;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const unsigned flags = input.Byte();
  const unsigned shape = flags & 3;
  Query query;
  query.kinds = static_cast<loxa::KindSet>(input.Word() & loxa::kAllKinds);
  query.address.hasSegment = flags & 4;
  query.address.segment = input.Word();
  query.address.offset = input.Word();
  const std::uint16_t flatOffset = input.Word();
  const unsigned aim = input.Byte();
  const std::uint16_t aimedAt = input.Word();
  std::vector<std::size_t> blockSizes(1 + (input.Byte() & 7));
  // A long image in blocks of a few KiB, else of a few bytes, to cross many
  // runs' and blocks' edges either way.
  for (std::size_t& blockSize : blockSizes) blockSize = (input.Byte() + 1) * (shape == 3 ? 997 : 1);

  Image image;
  image.flatOffset = flatOffset;
  std::vector<std::uint8_t> file;  // what the source holds: image.start bytes, then the image
  std::vector<std::uint8_t> bytes;
  if (shape == 2) {
    file = input.Rest();
    loxa::testing::MemoryFile reader(file);
    loxa::ImageOptions options;
    options.flatOffset = flatOffset;
    if (loxa::ReadImage(reader, file.size(), options, image) != loxa::ImageStatus::Ok) return 0;
    Check(!reader.ReadPastEnd());
    bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(image.start),
                 file.begin() + static_cast<std::ptrdiff_t>(image.start + image.length));
  } else {
    // A built MZ image's segments and relocations come before its bytes:
    // read them against the length that is left after them.
    Input ahead = input;
    const unsigned given = ahead.Byte();
    const bool mz = shape == 1 || (shape == 3 && (flags & 0x80));
    const std::size_t listBytes = mz ? 1 + 2 * (given & 7) + 3 * (given >> 3 & 7) : 0;
    const std::vector<std::uint8_t> rest = input.Rest();
    bytes.assign(rest.begin() + static_cast<std::ptrdiff_t>(std::min(listBytes, rest.size())),
                 rest.end());
    if (shape == 3) {
      // The bytes across the edge of the first scan block, amid no-ops,
      // with the code kinds alone: dw and unk would find a reference at
      // every position and make each run slow. An MZ image's runs from
      // segment 0 end at the same edge.
      query.kinds &= loxa::kCodeKinds;
      std::vector<std::uint8_t> longer(loxa::kScanBlockBytes + bytes.size(), 0x90);
      std::copy(
          bytes.begin(), bytes.end(),
          longer.begin() + static_cast<std::ptrdiff_t>(loxa::kScanBlockBytes - bytes.size() / 2));
      bytes = std::move(longer);
    }
    if (mz) image = BuiltMz(input, bytes.size());
    image.flatOffset = flatOffset;
    image.length = bytes.size();
    file = bytes;
  }
  const std::size_t length = bytes.size();

  const std::vector<Reference> all = ScanWhole(image, bytes, length, query.kinds);
  for (std::size_t i = 0; i < all.size(); ++i) {
    Check(query.kinds & KindBit(all[i].kind));
    CheckReference(image, bytes, all[i], i > 0 ? &all[i - 1] : nullptr);
  }
  // A query at random seldom meets a reference in a long image; one near a
  // target that the image holds reaches the edges of the d8 windows too.
  if ((aim & 1) && !all.empty()) {
    const Address& target = all[aimedAt % all.size()].target;
    query.address.offset = static_cast<std::uint16_t>(target.offset + (aim >> 1) - 64);
    if (target.hasSegment) query.address.segment = target.segment;
  }
  const std::vector<Reference> matching = Matching(all, query);

  // Consecutive blocks, each with kLookahead bytes after its tested ones
  // where the image has them, each in a buffer of its own size so that a
  // read past it is caught.
  Collect inBlocks, allInBlocks;
  Targets targets;
  Referrers referrers;
  const bool flatCode = !image.mz && !(query.kinds & (KindBit(Kind::Dw) | KindBit(Kind::Unk)));
  for (std::size_t first = 0, n = 0; first < length; ++n) {
    const std::size_t tested = std::min(blockSizes[n % blockSizes.size()], length - first);
    const std::size_t held = std::min(tested + loxa::kLookahead, length - first);
    const std::vector<std::uint8_t> block(
        bytes.begin() + static_cast<std::ptrdiff_t>(first),
        bytes.begin() + static_cast<std::ptrdiff_t>(first + held));
    loxa::ScanForAddress(image, query, Block{block.data(), first, tested, held}, inBlocks);
    loxa::ScanAll(image, query.kinds, Block{block.data(), first, tested, held}, allInBlocks);
    loxa::ScanTargets(image, query.kinds, Block{block.data(), first, tested, held}, targets);
    if (flatCode)
      loxa::ScanFlatReferrers(image, query.kinds, Block{block.data(), first, tested, held},
                              referrers);
    first += tested;
  }
  CheckSame(inBlocks.found, matching);
  CheckSame(allInBlocks.found, all);
  // The targets alone, and a flat image's code as kept words: those inside.
  Check(targets.found.size() == all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const loxa::FoundTarget& t = targets.found[i];
    Check(t.position == all[i].position && t.kind == all[i].kind &&
          t.target.hasSegment == all[i].target.hasSegment &&
          t.target.segment == all[i].target.segment && t.target.offset == all[i].target.offset);
  }
  if (flatCode) {
    std::size_t next = 0;
    for (const Reference& reference : all) {
      if (reference.target.hasSegment ||
          static_cast<std::uint16_t>(reference.target.offset - flatOffset) >= length)
        continue;
      Check(next < referrers.found.size());
      const loxa::Referrer& r = referrers.found[next++];
      Check(r.position() == reference.position && r.kind() == reference.kind &&
            r.place() == reference.target.offset);
    }
    Check(next == referrers.found.size());
  }

  // Through a source: the whole file; one that ends before the image does;
  // a pipe, whose flat image ends where the reads do; or one whose read
  // fails, after which what was found is a part of what the whole gives.
  const unsigned sourceMode = flags >> 3 & 3;
  const int failingRead = static_cast<int>(flags >> 5 & 3) + 1;
  std::size_t cut = length;
  if (sourceMode == 1 && length > 0) cut = flatOffset % length;
  const std::vector<std::uint8_t> stored(
      file.begin(), file.begin() + static_cast<std::ptrdiff_t>(image.start + cut));
  Image scanned = image;
  if (sourceMode == 2 && !image.mz) scanned.length = loxa::kUnknownSize;
  const std::vector<Reference> allHeld =
      cut == length ? all : ScanWhole(image, bytes, cut, query.kinds);
  const std::vector<Reference> matchingHeld = cut == length ? matching : Matching(allHeld, query);
  for (const bool every : {false, true}) {
    loxa::testing::MemoryFile source(stored, sourceMode == 3 ? failingRead : 0);
    Collect found;
    const bool ok = every ? loxa::ScanImageAll(source, scanned, query.kinds, found)
                          : loxa::ScanImageForAddress(source, scanned, query, found);
    const std::vector<Reference>& wanted = every ? allHeld : matchingHeld;
    if (sourceMode == 3 && source.Reads() >= failingRead) {
      Check(!ok && found.found.size() <= wanted.size());
      CheckSame(found.found,
                {wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(found.found.size())});
    } else {
      Check(ok);
      CheckSame(found.found, wanted);
    }
    if (sourceMode == 0) Check(!source.ReadPastEnd());
  }
  return 0;
}
