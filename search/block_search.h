#pragma once

// The block search that both scans stand on. Matches are rare, so a scan
// first asks of a block of positions whether the word at any of them may
// belong to a match, and looks at single positions only in the group of them
// that does. The word at q is bytes[q] | bytes[q + 1] << 8 on any machine.
//
// The question is put as vectors of 16-bit words (the compiler's vector
// extension, no intrinsics): one load at p holds the words at p, p + 2 and so
// on; one at p + 1 those at the odd positions between them. The equal test
// compares them with a word; the countdown test asks whether the word at q
// equals C - q, modulo 65536, which is how the displacement of a near
// reference reads when it leads to a target (C = target - off(0) - 2), and
// the vectors of those expected words simply count down as the block moves on.
//
// It comes in two copies: the portable one on 16-byte vectors (SSE2 on any
// x86-64, and whatever the compiler makes of them elsewhere), and, where the
// build asks for it, one on 32-byte vectors for processors with AVX2, chosen
// when a search first asks for a copy.

#include <cstddef>
#include <cstdint>

namespace loxa {

// What a word must be for its position to be a candidate.
struct WordTests {
  std::uint16_t equal = 0;            // word(q) == equal
  std::uint16_t countdownAtZero = 0;  // word(q) == countdownAtZero - q
  // Only in the far search: the byte at q is farOpcodes[0] or [1], and
  // word(q + 3) x 16 + word(q + 1) == farLinear, modulo 65536: the low 16
  // bits of the linear address of a far pointer after that opcode.
  std::uint8_t farOpcodes[2] = {};
  std::uint16_t farLinear = 0;
};

// Moves position on, a block at a time while a block fits below end and then
// a group at a time, to the first group of positions that may hold a
// candidate, and returns the group's size (the same for every call of a
// copy); or, when no group from position on may, to the first position where
// no whole group fits any more, and returns 0. The positions from there to
// end are left to the caller.
// REQUIRES: bytes[0] to bytes[end] are readable (a whole word at each position
// below end).
using FindGroupFunction = std::size_t (*)(const std::uint8_t* bytes, std::size_t& position,
                                          std::size_t end, const WordTests& tests);

// The copy in use of the search with the equal and countdown tests.
FindGroupFunction GroupFinder();

// The same with the far test as well, which reads three bytes more.
// REQUIRES: bytes[0] to bytes[end + 3] are readable.
FindGroupFunction FarGroupFinder();

// For tests and benchmarks: the copies of the block search. The scans use
// the best copy that the build holds and the processor runs, unless one is
// selected; SelectScanCopy returns false for a copy not built in.
enum class ScanCopy { Portable, Avx2 };
bool SelectScanCopy(ScanCopy copy);

}  // namespace loxa
