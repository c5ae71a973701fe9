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
// Matches are rare, so the scan first asks of a block of 128 positions
// whether any of them may match, and looks at single positions only in the
// group of 32 that does. The question is put as vectors of 16-bit words (the
// compiler's vector extension: SSE2 on any x86-64, AVX2 where the processor
// has it). One load at p holds the words at p, p + 2 and so on up to p + 30;
// one at p + 1 those at the odd positions between them. The data word
// test compares them with the target; the displacement test, rewritten, asks
// whether the word at q equals D - q, where D = target - Offset - 2, and the
// vectors of those expected words simply count down as the block moves on.

namespace loxa {

namespace {

static_assert(std::endian::native == std::endian::little,
              "a word is loaded from the window as a machine word");

constexpr std::size_t kVectorBytes = 32;

using Words = std::uint16_t __attribute__((vector_size(kVectorBytes)));
constexpr std::size_t kLanes = kVectorBytes / sizeof(std::uint16_t);

// A group is the positions of one vector of even and one of odd words; its
// words need the bytes up to p + 32. Groups are tested four to a block.
constexpr std::size_t kGroup = 2 * kLanes;
constexpr std::size_t kGroupsPerBlock = 4;
constexpr std::size_t kBlock = kGroup * kGroupsPerBlock;

// The helpers below pass vectors by reference, never by value, and are always
// inlined, so that each copy of the block search is made for one instruction
// set and no vector passes between code made for two of them.

// Loads the words at at, at + 2, ..., at + 30.
[[gnu::always_inline]] inline void LoadWords(Words& words, std::size_t at) {
  std::memcpy(&words, ImageWindow + at, sizeof words);
}

[[gnu::always_inline]] inline bool AnyLane(const Words& lanes) {
  using Quads = std::uint64_t __attribute__((vector_size(kVectorBytes)));
  const auto quads = reinterpret_cast<Quads>(lanes);
  return (quads[0] | quads[1] | quads[2] | quads[3]) != 0;
}

// A build may ask for the portable copy alone (the sanitized builds do, so
// that their tests run the copy that processors with AVX2 pass over).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(LOXA_PORTABLE_SCAN)
#define LOXA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LOXA_VECTOR_CLONES
#endif

// Moves p on, a whole block at a time while a block fits below end, to the
// first group of positions that may hold a match, and returns true; or, when
// no block from p on may, to the first position where no whole block fits any
// more, and returns false.
LOXA_VECTOR_CLONES
bool FindCandidateGroup(std::size_t& p, std::size_t end, std::uint16_t target,
                        std::uint16_t displacementAtZero) {
  Words lanePositions;  // 0, 2, 4, ..., 30
  for (std::size_t i = 0; i < kLanes; ++i) lanePositions[i] = static_cast<std::uint16_t>(2 * i);
  const Words targets = Words{} + target;
  // The words that the displacement test expects at p + 2i and p + 2i + 1.
  Words expectedEven =
      (Words{} + static_cast<std::uint16_t>(displacementAtZero - p)) - lanePositions;
  Words expectedOdd = expectedEven - 1;
  const Words step = Words{} + static_cast<std::uint16_t>(kGroup);

  for (; p + kBlock <= end; p += kBlock) {
    Words hits[kGroupsPerBlock];
    for (std::size_t group = 0; group < kGroupsPerBlock; ++group) {
      Words even, odd;
      LoadWords(even, p + group * kGroup);
      LoadWords(odd, p + group * kGroup + 1);
      hits[group] =
          (even == targets) | (even == expectedEven) | (odd == targets) | (odd == expectedOdd);
      expectedEven -= step;
      expectedOdd -= step;
    }
    Words any = hits[0];
    for (std::size_t group = 1; group < kGroupsPerBlock; ++group) any |= hits[group];
    if (!AnyLane(any)) continue;
    for (std::size_t group = 0;; ++group) {
      if (AnyLane(hits[group])) {
        p += group * kGroup;
        return true;
      }
    }
  }
  return false;
}

// The labels, seven characters each; as literals they end in a NUL, which
// makes eight bytes to load at once.
using Label = char[8];
constexpr Label kDataWord = "  DW @ ";
constexpr Label kCall = "Call @ ";
constexpr Label kJump = " Jmp @ ";
constexpr Label kUnknown = " unk @ ";

std::uint16_t WordAt(std::size_t p) {
  return static_cast<std::uint16_t>(ImageWindow[p] | ImageWindow[p + 1] << 8);
}

// One 16-character entry: the label, the address, five blanks. It is put
// together in two machine words and stored in one piece, so that the copy
// into the output buffer reads it back at once: a read of several smaller
// stores that have just been made waits for them, and with an entry at
// every position that wait would cost more than the rest of the entry.
void WriteEntry(const Label& label, std::uint16_t address, const Where& where) {
  const std::array<char, 4> digits = HexWord(address);
  std::uint64_t head;
  std::memcpy(&head, label, sizeof head);
  std::uint32_t four;
  std::memcpy(&four, digits.data(), sizeof four);
  // The label, then the first digit in place of the NUL; the other digits,
  // then five blanks.
  head = (head & 0x00FF'FFFF'FFFF'FFFFu) | std::uint64_t{four & 0xFFu} << 56;
  const std::uint64_t tail = four >> 8 | 0x2020'2020'2000'0000u;
  using Halves = std::uint64_t __attribute__((vector_size(16)));
  const Halves halves = {head, tail};
  char entry[16];
  std::memcpy(entry, &halves, sizeof entry);
  Write(std::string_view(entry, sizeof entry), where);
}

void TestPosition(std::size_t p, bool lineEnds, const Where& where) {
  const std::uint16_t w = WordAt(p);
  const auto address = static_cast<std::uint16_t>(p + Offset);
  if (w == TargetAddress) WriteEntry(kDataWord, address, where);
  if (static_cast<std::uint16_t>(address + 2 + w) == TargetAddress) {
    // At position 0 the opcode byte would lie before the image: its kind
    // cannot be told.
    const Label* label = &kUnknown;
    if (p > 0 && ImageWindow[p - 1] == 0xE8) label = &kCall;
    if (p > 0 && ImageWindow[p - 1] == 0xE9) label = &kJump;
    WriteEntry(*label, static_cast<std::uint16_t>(address - 1), where);
    if (lineEnds) WriteLineEnd(where);
  }
}

}  // namespace

void ScanWindow(std::uint16_t length) {
  const Where where = Where::current();
  if (length < 2) return;
  const std::size_t end = length - 1u;  // positions with a whole word
  const bool lineEnds = SingleAddressMode;
  const std::uint16_t target = TargetAddress;
  const auto displacementAtZero = static_cast<std::uint16_t>(target - Offset - 2);

  std::size_t p = 0;
  while (FindCandidateGroup(p, end, target, displacementAtZero)) {
    for (const std::size_t group = p + kGroup; p < group; ++p) TestPosition(p, lineEnds, where);
  }
  // Fewer positions than a block are left.
  for (; p < end; ++p) TestPosition(p, lineEnds, where);
}

}  // namespace loxa
