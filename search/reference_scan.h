#pragma once

// loxa's scan: one pass over an image finds the references of the kinds
// selected, in the order of their positions and, at one position, in the
// order of the kinds. Every position is tested for every kind, aligned or
// not; a kind is found only where all of its bytes lie inside the image.
// It allocates nothing per reference: each is handed to a sink as found.

#include <cstddef>
#include <cstdint>
#include <span>

#include "search/image.h"
#include "search/kinds.h"
#include "search/referrer.h"

namespace loxa {

struct Reference {
  std::uint64_t position = 0;  // r, the opcode's first byte (the word itself for dw), in the image
  Kind kind = Kind::Dw;
  std::uint8_t length = 0;  // the reference's bytes from r: 2 for dw, 2 to 5 for the rest
  std::uint8_t bytes[5] = {};
  Address address;  // r's
  Address target;   // the near kinds' segment is home(r); dw and a flat image's
                    // near kinds have none; the far kinds carry theirs
};

// What refs looks for: the kinds, and the address. Without a segment a
// reference matches when its target offset equals the offset; with one, a
// target that has a segment matches when the linear addresses agree, one
// that has none on the offset alone.
struct Query {
  KindSet kinds = kDefaultKinds;
  Address address;
};

bool Matches(const Query& query, const Reference& reference);

class ReferenceSink {
 public:
  virtual ~ReferenceSink() = default;
  virtual void Found(const Reference& reference) = 0;
};

// A reference as the grouping by target needs it: its bytes and address
// left out.
struct FoundTarget {
  std::uint64_t position = 0;
  Kind kind = Kind::Dw;
  Address target;
};

// Takes the references of ScanTargets a batch at a time, in the order of
// the scan: one call for many references.
class TargetSink {
 public:
  virtual ~TargetSink() = default;
  virtual void Found(std::span<const FoundTarget> batch) = 0;
};

// The most bytes that a form has after its first: 9A o16 s16.
inline constexpr std::size_t kLookahead = 4;

// A part of an image in memory: bytes[i] is the image's byte first + i, for
// i < size. The positions first to first + tested - 1 are tested; the bytes
// after them only complete the forms that begin there. Bytes past the end
// of the image are never in a block.
// REQUIRES: tested <= size, and size <= tested + kLookahead unless the image ends within
// the block.
struct Block {
  const std::uint8_t* bytes = nullptr;
  std::uint64_t first = 0;
  std::size_t tested = 0;
  std::size_t size = 0;
};

// Every reference at the block's tested positions that the query matches.
void ScanForAddress(const Image& image, const Query& query, const Block& block,
                    ReferenceSink& sink);

// Every reference of the kinds at the block's tested positions, whatever
// its target.
void ScanAll(const Image& image, KindSet kinds, const Block& block, ReferenceSink& sink);

// The same references as ScanAll, handed over in batches, each batch before
// the block's scan returns.
void ScanTargets(const Image& image, KindSet kinds, const Block& block, TargetSink& sink);

// Takes the references of ScanFlatReferrers a batch at a time, in the order
// of the scan.
class ReferrerSink {
 public:
  virtual ~ReferrerSink() = default;
  virtual void Found(std::span<const Referrer> batch) = 0;
};

// For a flat image and kinds without dw and unk: those of the references
// that ScanTargets finds whose target offset some position of the image has,
// each as a Referrer whose place is that offset; none of the far kinds,
// whose segment is absolute. As ScanTargets, but without a batch of targets
// to go through: the grouping of a program's targets keeps these.
// REQUIRES: !image.mz, and neither dw nor unk among the kinds.
void ScanFlatReferrers(const Image& image, KindSet kinds, const Block& block, ReferrerSink& sink);

// The whole image, read from its source in blocks of kScanBlockBytes that
// overlap by kLookahead bytes, and scanned as ScanForAddress and ScanAll
// scan one block. Return false when a read failed (the source tells why);
// what was found before it has been handed to the sink. Each thread has one
// block buffer, so a sink must not scan another image on the same thread.
inline constexpr std::size_t kScanBlockBytes = 256 * 1024;
bool ScanImageForAddress(ByteSource& source, const Image& image, const Query& query,
                         ReferenceSink& sink);
bool ScanImageAll(ByteSource& source, const Image& image, KindSet kinds, ReferenceSink& sink);
bool ScanImageTargets(ByteSource& source, const Image& image, KindSet kinds, TargetSink& sink);
bool ScanImageFlatReferrers(ByteSource& source, const Image& image, KindSet kinds,
                            ReferrerSink& sink);

}  // namespace loxa
