#include <cstring>

#include "driver/driver.h"
#include "platform/channels.h"
#include "search/search.h"

// The scan tests every byte position p that has a whole word in the window:
// the word w at p (low byte first) is a data word when w equals the target,
// and the displacement of a near CALL or JMP leading to the target when
// p + Offset + 2 + w equals it, all modulo 65536. The last byte of the window
// has no byte after it in this pass, so its position is not tested.
//
// Matches are rare, so the scan first asks of a whole block of positions
// whether any of them matches, in a loop without branches that the compiler
// turns into vector instructions, and looks at single positions only in a
// block that has a match.

namespace loxa {

namespace {

constexpr std::size_t kBlock = 64;

constexpr std::string_view kDataWord = "  DW @ ";
constexpr std::string_view kCall = "Call @ ";
constexpr std::string_view kJump = " Jmp @ ";
constexpr std::string_view kUnknown = " unk @ ";

std::uint16_t WordAt(std::size_t p) {
  return static_cast<std::uint16_t>(ImageWindow[p] | ImageWindow[p + 1] << 8);
}

// The displacement test rewritten as a comparison of the word itself: the
// word at p leads to the target when it equals displacementAtZero - p.
bool AnyMatch(std::size_t begin, std::size_t end, std::uint16_t target,
              std::uint16_t displacementAtZero) {
  unsigned hits = 0;
  for (std::size_t p = begin; p < end; ++p) {
    const std::uint16_t w = WordAt(p);
    hits |= static_cast<unsigned>(w == target) |
            static_cast<unsigned>(w == static_cast<std::uint16_t>(displacementAtZero - p));
  }
  return hits != 0;
}

// A full block, with a trip count the compiler can see.
bool AnyMatchInBlock(std::size_t begin, std::uint16_t target, std::uint16_t displacementAtZero) {
  return AnyMatch(begin, begin + kBlock, target, displacementAtZero);
}

// One 16-character entry: the label, the address, five blanks.
void WriteEntry(std::string_view label, std::uint16_t address, const Where& where) {
  char entry[16];
  std::memcpy(entry, label.data(), 7);
  const std::array<char, 4> digits = HexWord(address);
  std::memcpy(entry + 7, digits.data(), 4);
  std::memset(entry + 11, ' ', 5);
  Write(std::string_view(entry, sizeof entry), where);
}

void TestPosition(std::size_t p, bool lineEnds, const Where& where) {
  const std::uint16_t w = WordAt(p);
  const auto address = static_cast<std::uint16_t>(p + Offset);
  if (w == TargetAddress) WriteEntry(kDataWord, address, where);
  if (static_cast<std::uint16_t>(address + 2 + w) == TargetAddress) {
    // At position 0 the opcode byte would lie before the image: its kind
    // cannot be told.
    std::string_view label = kUnknown;
    if (p > 0 && ImageWindow[p - 1] == 0xE8) label = kCall;
    if (p > 0 && ImageWindow[p - 1] == 0xE9) label = kJump;
    WriteEntry(label, static_cast<std::uint16_t>(address - 1), where);
    if (lineEnds) WriteLineEnd(where);
  }
}

}  // namespace

void ScanWindow(std::uint16_t length) {
  const Where where = Where::current();
  if (length < 2) return;
  const std::size_t end = length - 1u;  // positions with a whole word
  const bool lineEnds = SingleAddressMode();
  const std::uint16_t target = TargetAddress;
  const auto displacementAtZero = static_cast<std::uint16_t>(target - Offset - 2);

  std::size_t p = 0;
  for (; p + kBlock <= end; p += kBlock) {
    if (!AnyMatchInBlock(p, target, displacementAtZero)) continue;
    for (std::size_t q = p; q < p + kBlock; ++q) TestPosition(q, lineEnds, where);
  }
  if (AnyMatch(p, end, target, displacementAtZero)) {
    for (; p < end; ++p) TestPosition(p, lineEnds, where);
  }
}

}  // namespace loxa
