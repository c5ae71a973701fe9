#include <bit>
#include <cstring>

#include "platform/channels.h"
#include "search/search.h"

// The scan tests every byte position p that has a whole word in the window:
// the word w at p (low byte first) is a data word when w equals the target,
// and the displacement of a near CALL or JMP leading to the target when
// p + Offset + 2 + w equals it, all modulo 65536. The last byte of the window
// has no byte after it in this pass, so its position is not tested.
//
// Matches are rare, so the scan first asks of a block of positions whether
// any of them may match, and looks at single positions only in the group of
// them that does. The question is put as vectors of 16-bit words (the
// compiler's vector extension, no intrinsics): one load at p holds the words
// at p, p + 2 and so on; one at p + 1 those at the odd positions between them.
// The data word test compares them with the target; the displacement test,
// rewritten, asks whether the word at q equals D - q, where D = target -
// Offset - 2, and the vectors of those expected words simply count down as
// the block moves on.
//
// The block search comes in two copies: the portable one on 16-byte vectors
// (SSE2 on any x86-64, and whatever the compiler makes of them elsewhere),
// and, where the build asks for it, one on 32-byte vectors for processors
// with AVX2, chosen when the first window is scanned.

namespace loxa {

namespace {

// The vectors of each copy. (The size cannot be a template's parameter: GCC
// does not keep a vector_size that depends on one.)
using Words16 = std::uint16_t __attribute__((vector_size(16)));
using Quads16 = std::uint64_t __attribute__((vector_size(16)));
using Words32 = std::uint16_t __attribute__((vector_size(32)));
using Quads32 = std::uint64_t __attribute__((vector_size(32)));

template <typename Words, typename Quads>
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
  [[gnu::always_inline]] static inline void Load(Words& words, std::size_t at) {
    std::memcpy(&words, ImageWindow + at, sizeof words);
    if constexpr (std::endian::native == std::endian::big) words = words << 8 | words >> 8;
  }

  // Sets the lanes of hits where the group at `at` may hold a match.
  [[gnu::always_inline]] static inline void GroupHits(Words& hits, std::size_t at,
                                                      const Words& targets,
                                                      const Words& expectedEven,
                                                      const Words& expectedOdd) {
    Words even, odd;
    Load(even, at);
    Load(odd, at + 1);
    hits = (even == targets) | (even == expectedEven) | (odd == targets) | (odd == expectedOdd);
  }

  [[gnu::always_inline]] static inline bool AnyLane(const Words& lanes) {
    const auto quads = reinterpret_cast<Quads>(lanes);
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < kVectorBytes / 8; ++i) any |= quads[i];
    return any != 0;
  }

  // Moves p on, a whole block at a time while a block fits below end and
  // then a group at a time, to the first group of positions that may hold a
  // match, and returns the group's size; or, when no group from p on may, to
  // the first position where no whole group fits any more, and returns 0.
  [[gnu::always_inline]] static inline std::size_t FindGroup(std::size_t& position, std::size_t end,
                                                             std::uint16_t target,
                                                             std::uint16_t displacementAtZero) {
    std::size_t p = position;  // kept in a register, not stored at every block
    Words lanePositions;       // 0, 2, 4, ...
    for (std::size_t i = 0; i < kLanes; ++i) lanePositions[i] = static_cast<std::uint16_t>(2 * i);
    const Words targets = Words{} + target;
    // The words that the displacement test expects at p + 2i and p + 2i + 1.
    Words expectedEven =
        (Words{} + static_cast<std::uint16_t>(displacementAtZero - p)) - lanePositions;
    Words expectedOdd = expectedEven - 1;
    const Words step = Words{} + static_cast<std::uint16_t>(kGroup);

    for (; p + kBlock <= end; p += kBlock) {
      // Only whether the block may hold a match is kept; the group that does
      // is found again, rarely, by testing the groups one by one.
      Words any = {};
      for (std::size_t group = 0; group < kGroupsPerBlock; ++group) {
        const Words moved = step * static_cast<std::uint16_t>(group);
        Words hits;
        GroupHits(hits, p + group * kGroup, targets, expectedEven - moved, expectedOdd - moved);
        any |= hits;
      }
      if (AnyLane(any)) {
        for (std::size_t group = 0;; ++group) {
          const Words moved = step * static_cast<std::uint16_t>(group);
          Words hits;
          GroupHits(hits, p + group * kGroup, targets, expectedEven - moved, expectedOdd - moved);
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
      GroupHits(hits, p, targets, expectedEven, expectedOdd);
      if (AnyLane(hits)) {
        position = p;
        return kGroup;
      }
    }
    position = p;
    return 0;
  }
};

// The positions left after the last whole group, fewer than a group, are
// tested at most this many at a time.
constexpr std::size_t kLeftOver = 32;

using FindGroupFunction = std::size_t (*)(std::size_t&, std::size_t, std::uint16_t, std::uint16_t);

std::size_t FindGroupPortable(std::size_t& p, std::size_t end, std::uint16_t target,
                              std::uint16_t displacementAtZero) {
  return BlockSearch<Words16, Quads16>::FindGroup(p, end, target, displacementAtZero);
}

#if LOXA_AVX2_SCAN
[[gnu::target("avx2")]] std::size_t FindGroupAvx2(std::size_t& p, std::size_t end,
                                                  std::uint16_t target,
                                                  std::uint16_t displacementAtZero) {
  return BlockSearch<Words32, Quads32>::FindGroup(p, end, target, displacementAtZero);
}
#endif

// The copy in use; chosen by the first scan unless a test chose it.
FindGroupFunction findGroup = nullptr;

FindGroupFunction BestCopy() {
#if LOXA_AVX2_SCAN
  if (__builtin_cpu_supports("avx2")) return FindGroupAvx2;
#endif
  return FindGroupPortable;
}

std::uint16_t WordAt(std::size_t p) {
  return static_cast<std::uint16_t>(ImageWindow[p] | ImageWindow[p + 1] << 8);
}

// The most that one position writes: a DW entry, a displacement entry and a
// line end.
constexpr std::size_t kMostPerPosition = 2 * kEntryLength + 2;

// Tests one position and stores its entries at `out`; returns the place
// after them.
char* TestPosition(std::size_t p, bool lineEnds, char* out) {
  const std::uint16_t w = WordAt(p);
  const auto address = static_cast<std::uint16_t>(p + Offset);
  if (w == TargetAddress) out = StoreEntry(out, ReferenceKind::DW, address);
  if (static_cast<std::uint16_t>(address + 2 + w) == TargetAddress) {
    // At position 0 the opcode byte would lie before the image: its kind
    // cannot be told.
    ReferenceKind kind = ReferenceKind::unk;
    if (p > 0 && ImageWindow[p - 1] == 0xE8) kind = ReferenceKind::Call;
    if (p > 0 && ImageWindow[p - 1] == 0xE9) kind = ReferenceKind::Jmp;
    out = StoreEntry(out, kind, static_cast<std::uint16_t>(address - 1));
    if (lineEnds) {
      std::memcpy(out, "\r\n", 2);
      out += 2;
    }
  }
  return out;
}

// Tests the positions from p up to end, storing their entries straight into
// the output's buffer.
void TestPositions(std::size_t p, std::size_t end, bool lineEnds, const Where& where) {
  char* const start = ReserveOutput((end - p) * kMostPerPosition, where);
  char* out = start;
  for (; p < end; ++p) out = TestPosition(p, lineEnds, out);
  CommitOutput(static_cast<std::size_t>(out - start), where);
}

}  // namespace

bool SelectScanCopy(ScanCopy copy) {
  switch (copy) {
    case ScanCopy::Portable:
      findGroup = FindGroupPortable;
      return true;
    case ScanCopy::Avx2:
#if LOXA_AVX2_SCAN
      findGroup = FindGroupAvx2;
      return true;
#else
      return false;
#endif
  }
  return false;
}

void ScanWindow(std::uint16_t length) {
  const Where where = Where::current();
  if (length < 2) return;
  if (!findGroup) findGroup = BestCopy();
  const std::size_t end = length - 1u;  // positions with a whole word
  const bool lineEnds = SingleAddressMode;
  const std::uint16_t target = TargetAddress;
  const auto displacementAtZero = static_cast<std::uint16_t>(target - Offset - 2);

  std::size_t p = 0;
  for (std::size_t size; (size = findGroup(p, end, target, displacementAtZero)) > 0; p += size)
    TestPositions(p, p + size, lineEnds, where);
  // Fewer positions than a group are left.
  for (; p < end; p += kLeftOver)
    TestPositions(p, p + kLeftOver < end ? p + kLeftOver : end, lineEnds, where);
}

}  // namespace loxa
