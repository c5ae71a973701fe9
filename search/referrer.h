#pragma once

// The word in which the grouping by target keeps each reference, and in
// which the scan of a flat image's code hands them to it.

#include <cstdint>

#include "search/kinds.h"

namespace loxa {

// A referrer: the position of a reference and its kind in one word, and
// for a kept reference its place above them, so that the sort of the kept
// references moves one word each.
class Referrer {
 public:
  // Positions below 2^40 (1 TiB); places below 2^20, as TargetSpace has.
  static constexpr int kPositionBits = 40;
  static constexpr std::uint64_t kMostPositions = std::uint64_t{1} << kPositionBits;

  Referrer() = default;  // left unset, as the sort's second array wants
  Referrer(std::uint64_t position, Kind kind, std::uint32_t place = 0)
      : word_(std::uint64_t{place} << kPlaceShift | position << 4 |
              static_cast<std::uint64_t>(kind)) {}
  std::uint64_t position() const { return (word_ >> 4) & (kMostPositions - 1); }
  Kind kind() const { return static_cast<Kind>(word_ & 15); }
  std::uint32_t place() const { return static_cast<std::uint32_t>(word_ >> kPlaceShift); }

 private:
  static constexpr int kPlaceShift = kPositionBits + 4;
  std::uint64_t word_;
};

}  // namespace loxa
