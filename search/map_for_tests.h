#pragma once

// For tests: an image in memory as a byte source, and the target map
// collected into plain values.

#include <cstring>
#include <string>
#include <vector>

#include "search/target_map.h"

namespace loxa::testing {

// The bytes of a file, read from memory; reads fail from failAt on.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes, std::uint64_t failAt = ~std::uint64_t{0})
      : bytes_(std::move(bytes)), failAt_(failAt) {}
  bool ReadAt(std::uint64_t position, void* dest, std::size_t count, std::size_t& got) override {
    got = 0;
    if (position + count > failAt_) return false;
    if (position >= bytes_.size()) return true;
    got = std::min<std::size_t>(count, bytes_.size() - position);
    std::memcpy(dest, bytes_.data() + position, got);
    return true;
  }
  std::uint64_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t failAt_;
};

// A target as the visitor saw it, its pieces joined.
struct CollectedTarget {
  std::size_t index = 0;
  std::uint32_t place = 0;
  std::uint32_t count = 0;
  std::array<std::uint32_t, kKindCount> kinds = {};
  std::vector<std::uint64_t> positions;
  std::vector<Kind> referrerKinds;
  bool operator==(const CollectedTarget&) const = default;
};

// Collects what it is handed, and notes a piece out of turn.
class CollectingVisitor : public TargetVisitor {
 public:
  void Begin(const TargetSummary& target) override {
    if (open_) outOfTurn = true;
    open_ = true;
    targets.push_back(
        CollectedTarget{target.index, target.place, target.count, target.kinds, {}, {}});
  }
  void Referrers(std::span<const Referrer> referrers) override {
    if (!open_) {
      outOfTurn = true;
      return;
    }
    for (const Referrer& r : referrers) {
      targets.back().positions.push_back(r.position());
      targets.back().referrerKinds.push_back(r.kind());
    }
  }
  void End() override {
    if (!open_) outOfTurn = true;
    open_ = false;
  }

  std::vector<CollectedTarget> targets;
  bool outOfTurn = false;

 private:
  bool open_ = false;
};

}  // namespace loxa::testing
