#pragma once

// The reference search: one pass over the input file for TargetAddress. It
// opens the file, finds where the image begins (after the header of an .EXE
// file), writes the heading line, reads the start of the image into the
// window and lists every reference in it.
//
// The window and the values below are program-wide and fixed in size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "search/pass.h"

namespace loxa {

// The most of an image that one pass reads and scans.
inline constexpr std::size_t WindowCapacity = 0xF800;

// Byte i holds the image's byte i, for i below WindowLength.
extern std::uint8_t ImageWindow[WindowCapacity];
extern std::uint16_t WindowLength;

// Where the image begins in the file: 0, or for an .EXE file its header size
// rounded up to a multiple of 512 bytes.
extern std::uint16_t LoadImageOffset;

// The first bytes of an .EXE file; only the header size in paragraphs at
// bytes 8 and 9 (little-endian) is used.
extern std::uint8_t ExeHeader[26];

namespace detail {
// The two digits of every byte, each nibble mapped through the digits.
struct DigitPairs {
  char pairs[256][2];
  constexpr DigitPairs() : pairs() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) pairs[i][0] = kDigits[i >> 4], pairs[i][1] = kDigits[i & 0xF];
  }
};
inline constexpr DigitPairs kDigitPairs;
}  // namespace detail

// A value as four upper-case hexadecimal digits, leading zeros kept.
inline std::array<char, 4> HexWord(std::uint16_t value) {
  const char* high = detail::kDigitPairs.pairs[value >> 8];
  const char* low = detail::kDigitPairs.pairs[value & 0xFF];
  return {high[0], high[1], low[0], low[1]};
}

// LoadImageOffset for a header of the given number of 16-byte paragraphs:
// rounded up to whole 512-byte blocks in 16-bit arithmetic, which wraps for
// headers of FE1h paragraphs and more.
std::uint16_t LoadImageOffsetFor(std::uint16_t headerParagraphs);

// One search pass for TargetAddress in the file InputName. A file that
// cannot be opened is reported with "Could not find: " and sets Done.
void SearchFile();

// The kinds of reference, by the test that found it and the byte before the
// word, and the entry that each writes: its label, the address and five
// blanks, kEntryLength characters.
enum class ReferenceKind { DW, Call, Jmp, unk };
inline constexpr std::size_t kEntryLength = 16;

// Stores one entry at `at`: "  DW @ ", "Call @ ", " Jmp @ " or " unk @ " by
// kind, then the address as HexWord gives it and five blanks, without a line
// end. Returns the place after it.
inline char* StoreEntry(char* at, ReferenceKind kind, std::uint16_t address) {
  // Seven characters each; as literals they end in a NUL, which makes eight
  // bytes to store at once, the first digit then over the NUL.
  static constexpr char kLabels[][8] = {"  DW @ ", "Call @ ", " Jmp @ ", " unk @ "};
  std::memcpy(at, kLabels[static_cast<int>(kind)], 8);
  const std::array<char, 4> digits = HexWord(address);
  std::memcpy(at + 7, digits.data(), digits.size());
  std::memcpy(at + 11, "     ", 5);
  return at + kEntryLength;
}

// Writes one entry for every reference to TargetAddress among the first
// length bytes of ImageWindow, whose first byte has the address Offset:
// "  DW @ " for a word equal to it, "Call @ ", " Jmp @ " or " unk @ " for a
// word that leads to it as the displacement of a near CALL or JMP, by the byte
// before the word. In single-address mode those three end their line.
// REQUIRES: length <= WindowCapacity.
void ScanWindow(std::uint16_t length);

// For tests and benchmarks: the copies of the scan's block search. The scan
// uses the best copy that the build holds and the processor runs, unless
// one is selected; SelectScanCopy returns false for a copy not built in.
enum class ScanCopy { Portable, Avx2 };
bool SelectScanCopy(ScanCopy copy);

}  // namespace loxa
