/*
 * Turns text from the command line into 16-bit words, addresses and lists. ParseHexWord does the
 * reading, and the other two split their text and hand it each piece. Each works on a local and
 * stores it only on success, so a refused text leaves the caller's value as it was.
 */
#include "loxa/address.h"

namespace loxa {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseHexWord(std::string_view text, std::uint16_t& value) {
  // Only one mark is taken off: "0x12h" loses its "0x", and the "h" then fails as a digit.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return false;
  std::uint32_t sum = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    sum = sum * 16 + static_cast<std::uint32_t>(digit);
    // Testing after each digit keeps sum from overflowing, however long the text.
    if (sum > 0xFFFF) return false;
  }
  value = static_cast<std::uint16_t>(sum);
  return true;
}

bool ParseAddress(std::string_view text, Address& address) {
  // A second colon stays in the offset's part and fails there.
  const std::size_t colon = text.find(':');
  Address parsed;
  if (colon == std::string_view::npos) {
    if (!ParseHexWord(text, parsed.offset)) return false;
  } else {
    parsed.hasSegment = true;
    if (!ParseHexWord(text.substr(0, colon), parsed.segment) ||
        !ParseHexWord(text.substr(colon + 1), parsed.offset))
      return false;
  }
  address = parsed;
  return true;
}

bool ParseWordList(std::string_view text, std::vector<std::uint16_t>& words) {
  std::vector<std::uint16_t> parsed;
  for (;;) {
    const std::size_t comma = text.find(',');
    std::uint16_t word;
    if (!ParseHexWord(text.substr(0, comma), word)) return false;
    parsed.push_back(word);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  words = std::move(parsed);
  return true;
}

}  // namespace loxa
