#pragma once

// For tests and fuzzing: the scan's two tests written plainly, position by
// position, as the reference that the program's block-wise scan must match
// byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace loxa::testing {

// The entries for the first `length` bytes at `bytes`, whose first byte has
// the address `offset`; with line ends after displacement entries when
// `lineEnds` (single-address mode). The last position is not tested.
inline std::string PlainScan(const std::uint8_t* bytes, std::size_t length, std::uint16_t offset,
                             std::uint16_t target, bool lineEnds = true) {
  std::string out;
  char entry[17];
  for (std::size_t p = 0; p + 1 < length; ++p) {
    const unsigned w = bytes[p] + 256u * bytes[p + 1];
    if (w == target) {
      std::snprintf(entry, sizeof entry, "  DW @ %04X     ", unsigned((p + offset) & 0xFFFF));
      out += entry;
    }
    if (((p + offset + 2 + w) & 0xFFFF) == target) {
      const int before = p == 0 ? -1 : bytes[p - 1];
      const char* label = before == 0xE8 ? "Call" : before == 0xE9 ? " Jmp" : " unk";
      std::snprintf(entry, sizeof entry, "%s @ %04X     ", label,
                    unsigned((p + offset + 0xFFFF) & 0xFFFF));
      out += entry;
      if (lineEnds) out += "\r\n";
    }
  }
  return out;
}

}  // namespace loxa::testing
