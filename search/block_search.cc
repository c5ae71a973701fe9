#include "search/block_search.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "platform/processor.h"

namespace loxa {

namespace {

// The vectors of each copy. (The size cannot be a template's parameter: GCC
// does not keep a vector_size that depends on one.)
using Words16 = std::uint16_t __attribute__((vector_size(16)));
using Quads16 = std::uint64_t __attribute__((vector_size(16)));
using Words32 = std::uint16_t __attribute__((vector_size(32)));
using Quads32 = std::uint64_t __attribute__((vector_size(32)));

template <typename Words, typename Quads, bool kFar>
struct BlockSearch {
  static constexpr std::size_t kVectorBytes = sizeof(Words);
  static constexpr std::size_t kLanes = kVectorBytes / sizeof(std::uint16_t);

  // A group is the positions of one vector of even and one of odd words;
  // its words need the bytes up to p + 2 * kLanes. Groups are tested eight
  // to a block.
  static constexpr std::size_t kGroup = 2 * kLanes;
  static constexpr std::size_t kGroupsPerBlock = 8;
  static constexpr std::size_t kBlock = kGroup * kGroupsPerBlock;

  // The helpers pass vectors by reference, never by value, and are always
  // inlined, so that each copy is made for one instruction set and no vector
  // passes between code made for two of them.

  // Loads the words at at, at + 2, ..., low byte first on any machine.
  [[gnu::always_inline]] static inline void Load(Words& words, const std::uint8_t* at) {
    std::memcpy(&words, at, sizeof words);
    if constexpr (std::endian::native == std::endian::big) words = words << 8 | words >> 8;
  }

  // The far test's vectors, which stay the same over the whole search.
  struct Far {
    Words low, first, second, linear;
  };

  // Sets the lanes of hits where the group at `at` may hold a candidate.
  [[gnu::always_inline]] static inline void GroupHits(Words& hits, const std::uint8_t* at,
                                                      const Words& equal,
                                                      [[maybe_unused]] const Far& far,
                                                      const Words& expectedEven,
                                                      const Words& expectedOdd) {
    Words even, odd;
    Load(even, at);
    Load(odd, at + 1);
    hits = (even == equal) | (even == expectedEven) | (odd == equal) | (odd == expectedOdd);
    if constexpr (kFar) {
      // The offset of a far pointer at an even position is the odd word
      // after it, and its segment the word at 3 more; at an odd position
      // they are the words loaded at 2 and 4 more.
      Words next, segmentsEven, segmentsOdd;
      Load(next, at + 2);
      Load(segmentsEven, at + 3);
      Load(segmentsOdd, at + 4);
      const Words opcodesEven = even & far.low, opcodesOdd = odd & far.low;
      hits |= ((opcodesEven == far.first) | (opcodesEven == far.second)) &
              ((segmentsEven << 4) + odd == far.linear);
      hits |= ((opcodesOdd == far.first) | (opcodesOdd == far.second)) &
              ((segmentsOdd << 4) + next == far.linear);
    }
  }

  [[gnu::always_inline]] static inline bool AnyLane(const Words& lanes) {
    const auto quads = reinterpret_cast<Quads>(lanes);
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < kVectorBytes / 8; ++i) any |= quads[i];
    return any != 0;
  }

  // As FindGroupFunction promises.
  [[gnu::always_inline]] static inline std::size_t FindGroup(const std::uint8_t* bytes,
                                                             std::size_t& position, std::size_t end,
                                                             const WordTests& tests) {
    std::size_t p = position;  // kept in a register, not stored at every block
    Words lanePositions;       // 0, 2, 4, ...
    for (std::size_t i = 0; i < kLanes; ++i) lanePositions[i] = static_cast<std::uint16_t>(2 * i);
    const Words equal = Words{} + tests.equal;
    Far far{};
    if constexpr (kFar)
      far = {Words{} + std::uint16_t{0xFF}, Words{} + std::uint16_t{tests.farOpcodes[0]},
             Words{} + std::uint16_t{tests.farOpcodes[1]}, Words{} + tests.farLinear};
    // The words that the countdown test expects at p + 2i and p + 2i + 1.
    Words expectedEven =
        (Words{} + static_cast<std::uint16_t>(tests.countdownAtZero - p)) - lanePositions;
    Words expectedOdd = expectedEven - 1;
    const Words step = Words{} + static_cast<std::uint16_t>(kGroup);

    for (; p + kBlock <= end; p += kBlock) {
      // Only whether the block may hold a candidate is kept; the group that
      // does is found again, rarely, by testing the groups one by one.
      Words any = {};
      if constexpr (kFar) {
        // Too few registers for the expected words of each group at once.
        Words even = expectedEven, odd = expectedOdd;
        for (std::size_t group = 0; group < kGroupsPerBlock; ++group) {
          Words hits;
          GroupHits(hits, bytes + p + group * kGroup, equal, far, even, odd);
          any |= hits;
          even -= step;
          odd -= step;
        }
      } else {
        for (std::size_t group = 0; group < kGroupsPerBlock; ++group) {
          const Words moved = step * static_cast<std::uint16_t>(group);
          Words hits;
          GroupHits(hits, bytes + p + group * kGroup, equal, far, expectedEven - moved,
                    expectedOdd - moved);
          any |= hits;
        }
      }
      if (AnyLane(any)) {
        for (std::size_t group = 0;; ++group) {
          const Words moved = step * static_cast<std::uint16_t>(group);
          Words hits;
          GroupHits(hits, bytes + p + group * kGroup, equal, far, expectedEven - moved,
                    expectedOdd - moved);
          if (AnyLane(hits)) {
            position = p + group * kGroup;
            return kGroup;
          }
        }
      }
      expectedEven -= step * static_cast<std::uint16_t>(kGroupsPerBlock);
      expectedOdd -= step * static_cast<std::uint16_t>(kGroupsPerBlock);
    }
    // Fewer positions than a block are left: a group at a time.
    for (; p + kGroup <= end; p += kGroup, expectedEven -= step, expectedOdd -= step) {
      Words hits;
      GroupHits(hits, bytes + p, equal, far, expectedEven, expectedOdd);
      if (AnyLane(hits)) {
        position = p;
        return kGroup;
      }
    }
    position = p;
    return 0;
  }
};

template <bool kFar>
std::size_t FindGroupPortable(const std::uint8_t* bytes, std::size_t& p, std::size_t end,
                              const WordTests& tests) {
  return BlockSearch<Words16, Quads16, kFar>::FindGroup(bytes, p, end, tests);
}

#if LOXA_AVX2_SCAN
template <bool kFar>
[[gnu::target("avx2")]] std::size_t FindGroupAvx2(const std::uint8_t* bytes, std::size_t& p,
                                                  std::size_t end, const WordTests& tests) {
  return BlockSearch<Words32, Quads32, kFar>::FindGroup(bytes, p, end, tests);
}
#endif

// The copy in use, 1 + its ScanCopy, or 0 until the first search that asks
// chooses it (unless a test chose it). Searches on several threads may
// choose at once, and choose alike.
std::atomic<int> copyInUse{0};

template <bool kFar>
FindGroupFunction Finder() {
#if LOXA_AVX2_SCAN
  int copy = copyInUse.load(std::memory_order_relaxed);
  if (copy == 0) {
    copy = 1 + static_cast<int>(ProcessorRunsAvx2() ? ScanCopy::Avx2 : ScanCopy::Portable);
    copyInUse.store(copy, std::memory_order_relaxed);
  }
  if (copy == 1 + static_cast<int>(ScanCopy::Avx2)) return FindGroupAvx2<kFar>;
#endif
  return FindGroupPortable<kFar>;
}

}  // namespace

FindGroupFunction GroupFinder() { return Finder<false>(); }

FindGroupFunction FarGroupFinder() { return Finder<true>(); }

bool SelectScanCopy(ScanCopy copy) {
#if !LOXA_AVX2_SCAN
  if (copy == ScanCopy::Avx2) return false;
#endif
  copyInUse.store(1 + static_cast<int>(copy), std::memory_order_relaxed);
  return true;
}

}  // namespace loxa
