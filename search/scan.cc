#include "search/scan.h"

#include <cstring>

#include "platform/channels.h"
#include "search/block_search.h"
#include "search/entry.h"
#include "search/search.h"

// The scan tests every byte position p that has a whole word in the window:
// the word w at p (low byte first) is a data word when w equals the target,
// and the displacement of a near CALL or JMP leading to the target when
// p + Offset + 2 + w equals it, all modulo 65536. The last byte of the window
// has no byte after it in this pass, so its position is not tested.
//
// The block search finds the groups of positions where either test may pass:
// its equal test is the data word test, and its countdown test the
// displacement test rewritten, the word at q equal to D - q, where D =
// target - Offset - 2. Only those groups, and the positions left after the
// last whole group, are tested here, their entries stored straight into the
// output's buffer.

namespace loxa {

namespace {

// The positions left after the last whole group, fewer than a group, are
// tested at most this many at a time.
constexpr std::size_t kLeftOver = 32;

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

void ScanWindow(std::uint16_t length) {
  const Where where = Where::current();
  if (length < 2) return;
  const FindGroupFunction findGroup = GroupFinder();
  const std::size_t end = length - 1u;  // positions with a whole word
  const bool lineEnds = SingleAddressMode;
  WordTests tests;
  tests.equal = TargetAddress;
  tests.countdownAtZero = static_cast<std::uint16_t>(TargetAddress - Offset - 2);

  std::size_t p = 0;
  for (std::size_t size; (size = findGroup(ImageWindow, p, end, tests)) > 0; p += size)
    TestPositions(p, p + size, lineEnds, where);
  // Fewer positions than a group are left.
  for (; p < end; p += kLeftOver)
    TestPositions(p, p + kLeftOver < end ? p + kLeftOver : end, lineEnds, where);
}

}  // namespace loxa
