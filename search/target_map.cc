#include "search/target_map.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>

namespace loxa {

// ---- The image's bytes and its scans ------------------------------------

HoldStatus HoldImage(ByteSource& source, Image& image, HeldImage& held) {
  const bool known = image.length != kUnknownSize;
  // One byte more than is held tells a pipe that is too long from one that
  // fits exactly.
  const std::uint64_t wanted =
      known ? std::min<std::uint64_t>(image.length, kHeldBytes) : std::uint64_t{kHeldBytes} + 1;
  std::size_t have = 0;
  const std::uint8_t* view = nullptr;
  // A whole image in view: no copy, and only the pages that the scan
  // reads are brought in. A view of a larger one's first bytes would be
  // given back by its scans, which view the rest.
  if (known && wanted == image.length &&
      !source.ViewAt(image.start, static_cast<std::size_t>(wanted), view, have))
    return HoldStatus::ReadFailed;
  if (view != nullptr) {
    held.bytes = std::span<const std::uint8_t>(view, have);
  } else {
    // An image of unknown size (an empty file, a /proc file) gets room as
    // its reads fill it, from 64 KiB on: it costs what it holds, not what
    // it might.
    constexpr std::size_t kFirstRoom = 64 * 1024;
    held.copy.resize(known ? static_cast<std::size_t>(wanted) : kFirstRoom);
    for (;;) {
      if (have == held.copy.size()) {
        if (have == wanted) break;
        held.copy.resize(std::min<std::size_t>(static_cast<std::size_t>(wanted), 2 * have));
      }
      std::size_t got = 0;
      if (!source.ReadAt(image.start + have, held.copy.data() + have, held.copy.size() - have, got))
        return HoldStatus::ReadFailed;
      if (got == 0) break;
      have += got;
    }
    if (!known && have > kHeldBytes) return HoldStatus::TooLarge;
    held.copy.resize(have);
    held.bytes = held.copy;
  }
  // A file that shrank since its size was taken ends where the reads do.
  if (!known || have < wanted) image.length = have;
  held.whole = have == image.length;
  return HoldStatus::Ok;
}

namespace {

// The whole image held, as one block.
Block HeldBlock(const HeldImage& held) {
  return Block{held.bytes.data(), 0, held.bytes.size(), held.bytes.size()};
}

}  // namespace

bool ScanPass(ByteSource& source, const Image& image, const HeldImage& held, KindSet kinds,
              TargetSink& sink) {
  if (!held.whole) return ScanImageTargets(source, image, kinds, sink);
  ScanTargets(image, kinds, HeldBlock(held), sink);
  return true;
}

// ---- Places -------------------------------------------------------------

namespace {

constexpr std::uint32_t kFlatPlaces = 0x10000;
constexpr std::uint32_t kLinearPlaces = 0x100000;
// The segment word of callf and jmpf follows the opcode and the offset.
constexpr std::uint64_t kSegmentWordAt = 3;

}  // namespace

TargetSpace::TargetSpace(const Image& image) : image_(image) {
  size_ = image.mz
              ? static_cast<std::uint32_t>(std::min<std::uint64_t>(image.length, kLinearPlaces))
              : kFlatPlaces;
}

bool TargetSpace::MzPlaceOf(std::uint64_t position, Kind kind, const Address& target,
                            std::uint32_t& place) const {
  if (!target.hasSegment) return false;
  if ((KindBit(kind) & kFarKinds) &&
      !std::binary_search(image_.relocations.begin(), image_.relocations.end(),
                          position + kSegmentWordAt))
    return false;
  const std::uint32_t linear = Linear(target.segment, target.offset);
  if (linear >= size_) return false;
  place = linear;
  return true;
}

std::uint64_t TargetSpace::PositionOfPlace(std::uint32_t place) const {
  if (image_.mz) return place;
  return static_cast<std::uint16_t>(place - image_.flatOffset);
}

std::uint32_t TargetSpace::PlaceOfPosition(std::uint64_t position) const {
  if (image_.mz) return static_cast<std::uint32_t>(position);
  return static_cast<std::uint16_t>(image_.flatOffset + position);
}

// ---- Grouping -----------------------------------------------------------

namespace {

// The most places that the map of a table lists at a time: 256 KiB of them.
constexpr std::size_t kMostChunkGroups = std::size_t{1} << 14;

// Marks a place that the current pass does not place referrers for.
constexpr std::uint32_t kNotInPass = std::numeric_limits<std::uint32_t>::max();

}  // namespace

Grouping::Grouping(ByteSource& source, const Image& image, const HeldImage& held,
                   std::size_t budget)
    : source_(source), image_(image), held_(held), space_(image), budget_(budget) {}

GroupStatus Grouping::Count(KindSet kinds) {
  if (image_.length != kUnknownSize && image_.length >= Referrer::kMostPositions)
    return GroupStatus::TooLarge;
  kept_ = true;
  keptReferrers_.clear();
  table_.clear();
  far_.clear();
  reached_.clear();
  tooBig_ = false;
  // Room for a reference every four positions, more than code holds of
  // any kinds but dw and unk, so that the lists rarely grow: for a small
  // image from the heap's free memory, without mapping (and giving back)
  // memory of their own.
  const auto expected =
      static_cast<std::size_t>(std::min<std::uint64_t>(budget_, image_.length / 4 + 16));
  keptReferrers_.reserve(expected);
  bool read;
  if (!image_.mz && !(kinds & (KindBit(Kind::Dw) | KindBit(Kind::Unk)))) {
    // A flat image's code: the scan hands over each reference inside the
    // image as the word that is kept.
    struct Keeping final : ReferrerSink {
      explicit Keeping(Grouping& g) : grouping(g) {}
      void Found(std::span<const Referrer> batch) override { grouping.Keep(batch); }
      Grouping& grouping;
    } keeping(*this);
    if (held_.whole) {
      ScanFlatReferrers(image_, kinds, HeldBlock(held_), keeping);
      read = true;
    } else {
      read = ScanImageFlatReferrers(source_, image_, kinds, keeping);
    }
  } else {
    struct Keeping final : TargetSink {
      explicit Keeping(Grouping& g) : grouping(g) {}
      void Found(std::span<const FoundTarget> batch) override {
        for (const FoundTarget& reference : batch) {
          std::uint32_t place;
          if (grouping.space_.PlaceOf(reference, place))
            grouping.KeepOne(reference.position, reference.kind, place);
        }
      }
      Grouping& grouping;
    } keeping(*this);
    read = ScanPass(source_, image_, held_, kinds, keeping);
  }
  if (!read) return GroupStatus::ReadFailed;
  if (kept_) SortKept();
  return tooBig_ ? GroupStatus::CountTooBig : GroupStatus::Ok;
}

void Grouping::Keep(std::span<const Referrer> batch) {
  if (kept_ && budget_ - keptReferrers_.size() >= batch.size()) {
    keptReferrers_.insert(keptReferrers_.end(), batch.begin(), batch.end());
    return;
  }
  for (const Referrer& referrer : batch)
    KeepOne(referrer.position(), referrer.kind(), referrer.place());
}

void Grouping::KeepOne(std::uint64_t position, Kind kind, std::uint32_t place) {
  if (kept_ && keptReferrers_.size() == budget_) CountKeptInTable();
  if (!kept_) {
    Tally(place, kind);
    return;
  }
  keptReferrers_.emplace_back(position, kind, place);
}

void Grouping::Tally(std::uint32_t place, Kind kind) {
  // The greatest count stays clear of the sentinel of Emit.
  if (table_[place] == kNotInPass - 1)
    tooBig_ = true;
  else if (++table_[place] == 1)
    reached_[place / 64] |= std::uint64_t{1} << (place % 64);
  if (KindBit(kind) & kFarKinds) far_[place] = true;
}

void Grouping::CountKeptInTable() {
  kept_ = false;
  table_.assign(space_.size(), 0);
  far_.assign(space_.size(), false);
  reached_.assign((space_.size() + 63) / 64, 0);
  for (const Referrer& referrer : keptReferrers_) Tally(referrer.place(), referrer.kind());
  // Emit scans again: the memory goes back.
  std::vector<Referrer>().swap(keptReferrers_);
}

void Grouping::SortKept() {
  // A least-significant-digit radix sort on the places, 8 bits a pass, for
  // as many bits as the places have; each pass is stable, so is the whole,
  // and those of a place stay in the order of positions. One word a
  // reference and one array beside the kept one: the passes touch no more
  // memory than that.
  const int bits = static_cast<int>(std::bit_width(std::max<std::uint32_t>(space_.size(), 2) - 1));
  const int passes = (bits + 7) / 8;
  const std::size_t size = keptReferrers_.size();
  // The counts of every pass's digits in one reading, as starts.
  constexpr int kMostPasses = 3;  // places have at most 20 bits
  std::uint32_t starts[kMostPasses][256] = {};
  for (const Referrer& referrer : keptReferrers_)
    for (int pass = 0; pass < passes; ++pass)
      ++starts[pass][(referrer.place() >> (8 * pass)) & 0xFF];
  for (int pass = 0; pass < passes; ++pass) {
    std::uint32_t sum = 0;
    for (std::uint32_t& start : starts[pass]) sum += std::exchange(start, sum);
  }
  // Set by the passes alone: no page of it is written twice.
  const auto spare = std::make_unique_for_overwrite<Referrer[]>(size);
  Referrer* from = keptReferrers_.data();
  Referrer* to = spare.get();
  for (int pass = 0; pass < passes; ++pass) {
    std::uint32_t* const start = starts[pass];
    for (std::size_t i = 0; i < size; ++i)
      to[start[(from[i].place() >> (8 * pass)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != keptReferrers_.data()) std::copy(from, from + size, keptReferrers_.data());
}

template <typename F>
void Grouping::ForEachRun(F f) const {
  const std::size_t size = keptReferrers_.size();
  for (std::size_t i = 0; i < size;) {
    const std::size_t first = i;
    const std::uint32_t place = keptReferrers_[first].place();
    while (i < size && keptReferrers_[i].place() == place) ++i;
    f(place, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(i - first));
  }
}

template <typename F>
void Grouping::ForEachReached(F f) const {
  // 64 places at a time: most are not reached.
  for (std::size_t word = 0; word < reached_.size(); ++word)
    for (std::uint64_t bits = reached_[word]; bits != 0; bits &= bits - 1)
      f(static_cast<std::uint32_t>(word * 64 + static_cast<unsigned>(std::countr_zero(bits))));
}

std::vector<Group> Grouping::PlacesInOrder(std::uint32_t minRefs) const {
  const std::uint32_t least = std::max<std::uint32_t>(minRefs, 1);
  std::vector<Group> order;
  if (kept_) {
    ForEachRun([&](std::uint32_t place, std::uint32_t first, std::uint32_t count) {
      if (count < least) return;
      Group group{place, count, first, false};
      for (std::uint32_t i = first; i < first + count; ++i)
        if (KindBit(keptReferrers_[i].kind()) & kFarKinds) group.far = true;
      order.push_back(group);
    });
    return order;
  }
  ForEachReached([&](std::uint32_t place) {
    if (table_[place] >= least) order.push_back(Group{place, table_[place], 0, far_[place]});
  });
  return order;
}

void Grouping::HandKept(std::size_t index, std::uint32_t place, std::uint32_t first,
                        std::uint32_t count, TargetVisitor& visitor) const {
  const std::span<const Referrer> referrers(keptReferrers_.data() + first, count);
  TargetSummary summary{index, place, count, {}};
  for (const Referrer& r : referrers) {
    ++summary.kinds[static_cast<std::size_t>(r.kind())];
    summary.present |= KindBit(r.kind());
  }
  visitor.Whole(summary, referrers);
}

GroupStatus Grouping::Emit(KindSet kinds, std::span<const Group> order, TargetVisitor& visitor) {
  if (!kept_) return EmitFromTable(kinds, order, visitor, Range{});
  for (std::size_t g = 0; g < order.size(); ++g)
    HandKept(g, order[g].place, order[g].first, order[g].count, visitor);
  return GroupStatus::Ok;
}

GroupStatus Grouping::EmitInOrder(KindSet kinds, std::uint32_t minRefs, TargetVisitor& visitor) {
  const std::uint32_t least = std::max<std::uint32_t>(minRefs, 1);
  std::size_t index = 0;
  if (!kept_) {
    // A list of a million places would outgrow the memory: they go a range
    // of places at a time, as many as the budget and at most
    // kMostChunkGroups, which a pass tells its own by.
    std::vector<Group> chunk;
    std::uint32_t lowest = 0;
    GroupStatus status = GroupStatus::Ok;
    const auto hand = [&](std::uint32_t highest) {
      if (status == GroupStatus::Ok)
        status = EmitFromTable(kinds, chunk, visitor, Range{lowest, highest, index});
      index += chunk.size();
      chunk.clear();
      lowest = highest + 1;
    };
    ForEachReached([&](std::uint32_t place) {
      if (chunk.size() == std::min(budget_, kMostChunkGroups)) hand(place - 1);
      if (table_[place] >= least) chunk.push_back(Group{place, table_[place], 0, far_[place]});
    });
    hand(std::numeric_limits<std::uint32_t>::max());
    return status;
  }
  // The runs of the sorted references, without a list of them.
  ForEachRun([&](std::uint32_t place, std::uint32_t first, std::uint32_t count) {
    if (count >= least) HandKept(index++, place, first, count, visitor);
  });
  return GroupStatus::Ok;
}

GroupStatus Grouping::EmitFromTable(KindSet kinds, std::span<const Group> order,
                                    TargetVisitor& visitor, Range range) {
  std::size_t next = 0;    // the first group not yet handed over whole
  std::uint32_t done = 0;  // its referrers handed over in earlier passes
  TargetSummary first;     // its summary, when it comes in pieces
  while (next < order.size()) {
    // This pass: what the buffer holds of the group next, and the whole
    // groups after it that fit beside it. Only the first group of a pass
    // is ever cut.
    const Group head = order[next];
    const std::uint32_t headTake =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(head.count - done, budget_));
    std::size_t room = budget_ - headTake;
    std::size_t end = next + 1;
    // Only the places reached are ever looked up, and of those only the
    // range's.
    ForEachReached([&](std::uint32_t place) {
      if (place >= range.lowest && place <= range.highest) table_[place] = kNotInPass;
    });
    std::uint32_t at = headTake;
    for (; end < order.size() && order[end].count <= room; ++end) {
      table_[order[end].place] = at;
      at += order[end].count;
      room -= order[end].count;
    }
    buffer_.resize(at);
    const bool headInPieces = headTake < head.count;
    if (done == 0) first = TargetSummary{range.index + next, head.place, head.count, {}};

    std::uint32_t headSeen = 0;
    // A file that changed since it was counted gives other references to
    // the places than their slots were made for: none is written past its
    // group's room, and the pass ends with Changed.
    bool changed = false;
    const bool read = ScanPlaces(source_, image_, held_, kinds, space_,
                                 [&](const FoundTarget& reference, std::uint32_t place) {
                                   if (place < range.lowest || place > range.highest) return;
                                   const Referrer referrer(reference.position, reference.kind);
                                   if (place == head.place) {
                                     if (headSeen >= done && headSeen - done < headTake)
                                       buffer_[headSeen - done] = referrer;
                                     // A group in pieces is summed up in the pass that hands over
                                     // its first piece, since it sees them all.
                                     if (done == 0 && headInPieces) {
                                       ++first.kinds[static_cast<std::size_t>(referrer.kind())];
                                       first.present |= KindBit(referrer.kind());
                                     }
                                     ++headSeen;
                                     return;
                                   }
                                   if (!Reached(place)) {
                                     changed = true;
                                     return;
                                   }
                                   std::uint32_t& slot = table_[place];
                                   if (slot == kNotInPass) return;
                                   if (slot >= at) {
                                     changed = true;
                                     return;
                                   }
                                   buffer_[slot++] = referrer;
                                 });
    if (!read) return GroupStatus::ReadFailed;
    // Each group's slot has come to the start of the next, the head's count
    // is whole: else the file changed.
    std::uint32_t filled = headTake;
    for (std::size_t g = next + 1; g < end; ++g) {
      filled += order[g].count;
      if (table_[order[g].place] != filled) changed = true;
    }
    if (changed || headSeen != head.count) return GroupStatus::Changed;

    // The groups in the buffer: the head first, then each whole group.
    std::size_t from = 0;
    for (std::size_t g = next; g < end; ++g) {
      const std::uint32_t take = g == next ? headTake : order[g].count;
      const std::span<const Referrer> piece(buffer_.data() + from, take);
      from += take;
      if (g == next && done > 0) {
        visitor.Referrers(piece);
      } else {
        TargetSummary summary =
            g == next && headInPieces
                ? first
                : TargetSummary{range.index + g, order[g].place, order[g].count, {}};
        if (!(g == next && headInPieces))
          for (const Referrer& r : piece) {
            ++summary.kinds[static_cast<std::size_t>(r.kind())];
            summary.present |= KindBit(r.kind());
          }
        visitor.Begin(summary);
        visitor.Referrers(piece);
      }
      if (g != next || done + take == head.count) visitor.End();
    }
    if (done + headTake == head.count) {
      next = end;
      done = 0;
    } else {
      done += headTake;
    }
  }
  return GroupStatus::Ok;
}

GroupStatus BuildMap(Grouping& grouping, const MapOptions& options, TargetVisitor& visitor) {
  if (const GroupStatus counted = grouping.Count(options.kinds); counted != GroupStatus::Ok)
    return counted;
  return grouping.EmitInOrder(options.kinds, options.minRefs, visitor);
}

}  // namespace loxa
