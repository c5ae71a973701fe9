#pragma once

// The numbers of loxa's command line: hexadecimal words such as an address,
// an offset or a segment, written in either case, with "0x" before or "h"
// after or neither (1234, 0x1234, 1234h), and addresses SEG:OFF whose two
// parts are each so written.

#include <cstdint>
#include <string_view>
#include <vector>

#include "search/image.h"

namespace loxa {

// Reads one hexadecimal word. False for an empty text, a character that is
// not a hex digit, both "0x" and "h", or a value above FFFFh.
bool ParseHexWord(std::string_view text, std::uint16_t& value);

// Reads OFF or SEG:OFF. False when either part is not a word as above, or
// there is more than one colon.
bool ParseAddress(std::string_view text, Address& address);

// Reads a comma list of words (--segments). False for an empty list or item.
bool ParseWordList(std::string_view text, std::vector<std::uint16_t>& words);

}  // namespace loxa
