#pragma once

// The target map of an image: every target of the selected kinds that lies
// inside the image, in the order of the places it lies at, each with the
// count of each kind and its referrers in the order of their positions.
//
// A target is one place of the image: a flat image's offset, or a linear
// address of an MZ load module, so that references reaching one linear
// address under different segments are one target. One scan finds the
// references. While they fit in a fixed number (the budget) they are kept
// and sorted by place with a radix sort, whose tables are 256 counts; an
// image with more is counted in a table of one count per place, a counting
// sort, and scanned again to place its referrers into a buffer of the budget,
// as many places at a time as it holds (a single place with more referrers
// than that comes in pieces). Nothing is allocated per reference, and the
// memory is bounded whatever the size of the image: the kept references or
// the table and the buffer, and the first MiB of the image.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "search/image.h"
#include "search/kinds.h"
#include "search/reference_scan.h"
#include "search/referrer.h"

namespace loxa {

// ---- The image's bytes and its scans ------------------------------------

// The first bytes of an image, held once: the whole image when it has at
// most kHeldBytes bytes, so that its scans and the evidence of its entries
// read memory, not the file. They are the source's own view of them where
// it gives one, else a copy.
inline constexpr std::size_t kHeldBytes = (1u << 20) + 16;

struct HeldImage {
  HeldImage() = default;
  HeldImage(const HeldImage&) = delete;
  HeldImage& operator=(const HeldImage&) = delete;
  HeldImage(HeldImage&&) = default;  // the copy's bytes stay where they are

  // Holds a copy of the bytes.
  void Keep(std::vector<std::uint8_t> copied) {
    copy = std::move(copied);
    bytes = copy;
  }

  std::span<const std::uint8_t> bytes;  // the image's positions 0 to bytes.size() - 1
  bool whole = false;                   // all of the image
  std::vector<std::uint8_t> copy;       // the bytes read, unless bytes is a view
};

enum class HoldStatus {
  Ok,
  ReadFailed,  // the source failed; its reason says why
  TooLarge,    // an image of unknown size (a pipe) with more than kHeldBytes bytes
};

// Holds the image's first bytes. An image of unknown size must fit there,
// since it cannot be read twice: its length becomes known here. A view
// stays valid while the source is open and gives no other view.
HoldStatus HoldImage(ByteSource& source, Image& image, HeldImage& held);

// One scan of the whole image for the kinds, from memory when it is held
// whole, else from the source. Returns false when a read failed.
bool ScanPass(ByteSource& source, const Image& image, const HeldImage& held, KindSet kinds,
              TargetSink& sink);

// ---- Places -------------------------------------------------------------

// Where targets lie: a flat image's 65,536 offsets, or the linear addresses
// of an MZ load module (those below 1 MiB: no address reaches further).
class TargetSpace {
 public:
  explicit TargetSpace(const Image& image);

  // The number of places.
  std::uint32_t size() const { return size_; }

  // Sets place to where the reference's target lies and returns true, or
  // returns false when it lies outside the image or its kind does not count
  // there: in a flat image an offset that no position has, and the far
  // kinds, whose segment is absolute; in an MZ image a linear address past
  // the load module, dw, whose target has no segment, and the far kinds
  // whose segment word is not relocated.
  // R is Reference or FoundTarget.
  template <typename R>
  bool PlaceOf(const R& reference, std::uint32_t& place) const {
    if (!image_.mz) return FlatPlaceOf(reference.kind, reference.target, place);
    return MzPlaceOf(reference.position, reference.kind, reference.target, place);
  }

  // The place's address: a flat image's offset, or the linear address
  // named by its own position's home segment.
  Address AddressOfPlace(std::uint32_t place) const {
    if (!image_.mz) return Address{false, 0, static_cast<std::uint16_t>(place)};
    return AddressOf(image_, place);
  }

  // The image position of a place: in a flat image the first position
  // that has the offset.
  std::uint64_t PositionOfPlace(std::uint32_t place) const;

  // The place of an image position: its offset, or its linear address.
  // REQUIRES: position < the image's length; for MZ, position < size().
  std::uint32_t PlaceOfPosition(std::uint64_t position) const;

 private:
  bool FlatPlaceOf(Kind kind, const Address& target, std::uint32_t& place) const {
    if (KindBit(kind) & kFarKinds) return false;
    // The offsets that some position has: from the image's first one on.
    const auto fromFirst = static_cast<std::uint16_t>(target.offset - image_.flatOffset);
    if (fromFirst >= image_.length) return false;
    place = target.offset;
    return true;
  }
  bool MzPlaceOf(std::uint64_t position, Kind kind, const Address& target,
                 std::uint32_t& place) const;

  const Image& image_;
  std::uint32_t size_ = 0;
};

// Hands each reference whose target lies inside the image to f, with its
// place: f(const FoundTarget&, std::uint32_t place).
template <typename F>
class PlaceSink : public TargetSink {
 public:
  PlaceSink(const TargetSpace& space, F f) : space_(space), f_(f) {}
  void Found(std::span<const FoundTarget> batch) override {
    for (const FoundTarget& reference : batch) {
      std::uint32_t place;
      if (space_.PlaceOf(reference, place)) f_(reference, place);
    }
  }

 private:
  const TargetSpace& space_;
  F f_;
};

// One scan (ScanPass) that hands each reference of the kinds whose target
// lies inside the image to f with its place. Returns false when a read
// failed.
template <typename F>
bool ScanPlaces(ByteSource& source, const Image& image, const HeldImage& held, KindSet kinds,
                const TargetSpace& space, F f) {
  PlaceSink<F> sink(space, f);
  return ScanPass(source, image, held, kinds, sink);
}

// ---- Grouping -----------------------------------------------------------

// A place and its references, in the order in which they are handed to
// the visitor.
struct Group {
  std::uint32_t place = 0;
  std::uint32_t count = 0;
  std::uint32_t first = 0;  // where its referrers begin among those kept
  bool far = false;         // a far kind is among them
};

// What the visitor learns of a target before its referrers.
struct TargetSummary {
  std::size_t index = 0;  // in the order given to Emit
  std::uint32_t place = 0;
  std::uint32_t count = 0;
  std::array<std::uint32_t, kKindCount> kinds = {};  // the count of each kind
  KindSet present = 0;                               // the kinds whose count is not 0
};

class TargetVisitor {
 public:
  virtual ~TargetVisitor() = default;
  // A target: then its referrers in one or more pieces, then End.
  virtual void Begin(const TargetSummary& target) = 0;
  virtual void Referrers(std::span<const Referrer> referrers) = 0;
  virtual void End() = 0;
  // A target and all its referrers at once; by default as the three above.
  virtual void Whole(const TargetSummary& target, std::span<const Referrer> referrers) {
    Begin(target);
    Referrers(referrers);
    End();
  }
};

// How many referrers the buffer holds unless told otherwise: 1 MiB of them.
inline constexpr std::size_t kReferrerBudget = (1u << 20) / sizeof(Referrer);

enum class GroupStatus {
  Ok,
  ReadFailed,   // a scan failed; the source says why
  CountTooBig,  // a place with 2^32 - 1 references or more
  TooLarge,     // an image of Referrer::kMostPositions bytes or more
  Changed,      // a scan again found other references than the count: the file changed
};

// The references of an image sorted by their places. While they fit in the
// budget they are kept, each in one word with its place, and sorted by a
// radix sort on the place, 8 bits at a time, stable, so that those of a
// place stay in the order of positions; beyond that a counting sort over a
// table of every place counts them, and Emit scans again to place them.
class Grouping {
 public:
  // REQUIRES: budget >= 1.
  Grouping(ByteSource& source, const Image& image, const HeldImage& held,
           std::size_t budget = kReferrerBudget);

  const TargetSpace& space() const { return space_; }
  const Image& image() const { return image_; }

  // Counts the references of the kinds at each place.
  GroupStatus Count(KindSet kinds);

  // After Count, before an Emit: the places with at least minRefs
  // references (and at least one), in the order of the places.
  std::vector<Group> PlacesInOrder(std::uint32_t minRefs) const;

  // Hands the targets of order to the visitor in that order, each with its
  // referrers of the kinds counted: from those kept, or by scanning the
  // image again once for each buffer's worth of referrers, which uses up
  // Count's table.
  // REQUIRES: Count returned Ok with the same kinds, and order holds
  // distinct groups that PlacesInOrder gave.
  GroupStatus Emit(KindSet kinds, std::span<const Group> order, TargetVisitor& visitor);

  // As Emit with the places that PlacesInOrder(minRefs) gives, but without
  // making a list of them when the references are kept.
  GroupStatus EmitInOrder(KindSet kinds, std::uint32_t minRefs, TargetVisitor& visitor);

  // After Count: whether the references were kept, and then their
  // referrers, each with its place, sorted by place (those of a place in
  // the order of positions), for a writer that goes over the runs itself.
  bool Kept() const { return kept_; }
  std::span<const Referrer> KeptReferrers() const { return keptReferrers_; }

 private:
  // Keeps or counts a batch of references inside a flat image, or one
  // reference at its place.
  void Keep(std::span<const Referrer> batch);
  void KeepOne(std::uint64_t position, Kind kind, std::uint32_t place);
  // The table's count of a place, and its far kinds.
  void Tally(std::uint32_t place, Kind kind);
  // From keeping to the table, when the references outgrow the budget.
  void CountKeptInTable();
  // Sorts the kept references by place.
  void SortKept();
  // f(place, first, count) for each run of one place among the sorted
  // references, in order.
  template <typename F>
  void ForEachRun(F f) const;
  // Hands the run of kept referrers from first on to the visitor.
  void HandKept(std::size_t index, std::uint32_t place, std::uint32_t first, std::uint32_t count,
                TargetVisitor& visitor) const;
  // f(place) for each place that the table counted, in order.
  template <typename F>
  void ForEachReached(F f) const;
  // Whether the table counted a reference at the place.
  bool Reached(std::uint32_t place) const { return reached_[place / 64] >> (place % 64) & 1; }
  // The places from lowest to highest, the others left alone; index is the
  // first group's in the whole order.
  struct Range {
    std::uint32_t lowest = 0;
    std::uint32_t highest = ~std::uint32_t{0};
    std::size_t index = 0;
  };
  GroupStatus EmitFromTable(KindSet kinds, std::span<const Group> order, TargetVisitor& visitor,
                            Range range);

  ByteSource& source_;
  const Image& image_;
  const HeldImage& held_;
  TargetSpace space_;
  std::size_t budget_;

  // While the references fit in the budget: their referrers with their
  // places, sorted after the count.
  bool kept_ = true;
  std::vector<Referrer> keptReferrers_;

  // Beyond: the table of every place, its references counted, then where
  // each goes in the buffer of a pass.
  std::vector<std::uint32_t> table_;
  std::vector<bool> far_;
  std::vector<std::uint64_t> reached_;  // a bit for each place with a reference
  bool tooBig_ = false;
  std::vector<Referrer> buffer_;
};

// The whole map: every target of the kinds inside the image with at least
// minRefs references, in the order of the places.
struct MapOptions {
  KindSet kinds = kCodeKinds;
  std::uint32_t minRefs = 1;
};
GroupStatus BuildMap(Grouping& grouping, const MapOptions& options, TargetVisitor& visitor);

}  // namespace loxa
