#pragma once

// briso's entries: a label and an address in four hexadecimal digits,
// kEntryLength characters each, stored straight into the output's buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace loxa {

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

}  // namespace loxa
