#pragma once

// The pieces of loxa's output: hexadecimal numbers and addresses in upper
// case, decimal numbers, and file names as text on a terminal (control
// characters made visible), as a JSON string, or as base64 when they are not
// UTF-8. The Put functions write into a buffer that has room and return the
// end of what they wrote.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "search/entry.h"
#include "search/image.h"

namespace loxa {

// The most bytes that PutDecimal writes.
inline constexpr std::size_t kMostDecimalDigits = 20;

// Four upper-case hex digits, two from each byte's pair of the table.
inline char* PutHexWord(char* out, std::uint16_t value) {
  std::memcpy(out, detail::kDigitPairs.pairs[value >> 8], 2);
  std::memcpy(out + 2, detail::kDigitPairs.pairs[value & 0xFF], 2);
  return out + 4;
}

// "SSSS:OOOO" when the address has a segment, else "OOOO".
inline char* PutAddress(char* out, const Address& address) {
  if (address.hasSegment) {
    out = PutHexWord(out, address.segment);
    *out++ = ':';
  }
  return PutHexWord(out, address.offset);
}

// Two upper-case hex digits a byte, without spaces.
char* PutHexBytes(char* out, const std::uint8_t* bytes, std::size_t count);

// The parts one after another.
std::string Join(std::initializer_list<std::string_view> parts);

// The value in decimal.
char* PutDecimal(char* out, std::uint64_t value);

// Whether the bytes are well-formed UTF-8 (no overlong form, surrogate or
// value past U+10FFFF).
bool IsUtf8(std::string_view text);

// The bytes in base64 with padding.
std::string Base64(std::string_view bytes);

// The JSON value of a file name: a JSON string when the name is UTF-8,
// otherwise {"bytes": "BASE64"}.
std::string JsonName(std::string_view name);

// The text between single quotes, for a message: its control characters
// shown as for a terminal, so that the message stays one line.
std::string Quoted(std::string_view text);

// A name as text: unchanged, or for a terminal with each control character
// shown as ^X (^? for DEL) and each C1 control as "?", so that a name cannot
// send control sequences to it.
std::string ShownName(std::string_view name, bool terminal);

}  // namespace loxa
