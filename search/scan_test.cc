/*
 * Fills the shared ImageWindow, runs ScanWindow over it and compares the captured text with what
 * is expected. Scan sets the mode, offset, target and window contents anew on each call, so a case
 * inherits none of them from the one before. Handmade windows pin down the 16-bit address
 * arithmetic and the line ends, and random ones compare each runnable copy of the scan with
 * PlainScan. An entry is 16 characters wide, which the expected strings and sizes rely on.
 */
#include "search/scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/capture_for_tests.h"
#include "search/block_search.h"
#include "search/plain_scan_for_tests.h"
#include "search/scan_copies_for_tests.h"
#include "search/search.h"

namespace loxa {
namespace {

// A window of `length` bytes of 90h, which match nothing in these cases,
// with `bytes` placed from position `at` on.
struct Patch {
  std::size_t at;
  std::vector<std::uint8_t> bytes;
};

// Runs the scan in single-address mode or in the dialogue and returns what it
// wrote.
std::string Scan(bool single, std::uint16_t offset, std::uint16_t target,
                 const std::vector<Patch>& patches, std::uint16_t length) {
  testing::CapturedChannels channels;
  SingleAddressMode = single;
  if (single) SwitchToStandardStreams();
  // The whole window is reset, not just its first length bytes, so nothing from an earlier case is
  // left beyond the end of this one.
  std::memset(ImageWindow, 0x90, WindowCapacity);
  // Later patches overwrite earlier ones, so a case can fill the window and then place a word in
  // it. Empty ones are skipped because memcpy must not be given the null pointer that an empty
  // vector may return.
  for (const Patch& patch : patches)
    if (!patch.bytes.empty())
      std::memcpy(ImageWindow + patch.at, patch.bytes.data(), patch.bytes.size());
  Offset = offset;
  TargetAddress = target;
  ScanWindow(length);
  return single ? channels.Output() : channels.Console();
}

TEST(ScanWindow, EntriesAndLineEnds) {
  struct Case {
    const char* what;
    std::uint16_t offset, target;
    std::vector<Patch> patches;
    std::uint16_t length;
    std::string single;  // what single-address mode writes
  };
  // A displacement counts from the byte after its word. In the wrapping case, FF00h at position
  // 10h gives 0100h + 10h + 2 + FF00h = 10012h, which is 0012h in 16 bits, and the entry names the
  // byte before the word, 010Fh. The full window is filled with 12h because 90h would match by
  // itself: at position 80A2h, 0100h + 80A2h + 2 + 9090h wraps to 1234h.
  const Case cases[] = {
      {"empty window", 0x100, 0x9090, {}, 0, ""},
      {"one byte: the last position is not tested", 0x100, 0x1234, {{0, {0x34, 0x12}}}, 1, ""},
      {"high byte beyond the bytes read", 0x100, 0x1234, {{2, {0x34, 0x12}}}, 3, ""},
      {"data word", 0x100, 0x1234, {{0x10, {0x34, 0x12}}}, 0x20, "  DW @ 0110     "},
      {"call to the next instruction",
       0x100,
       0x103,
       {{0, {0xE8, 0, 0}}},
       0x20,
       "Call @ 0100     \r\n"},
      {"jump to itself", 0x100, 0x100, {{0, {0xE9, 0xFD, 0xFF}}}, 0x20, " Jmp @ 0100     \r\n"},
      {"displacement sum wraps",
       0x100,
       0x12,
       {{0xF, {0x33, 0x00, 0xFF}}},
       0x20,
       " unk @ 010F     \r\n"},
      {"address wraps to 0000", 0xF000, 0, {{0x1000, {0, 0}}}, 0x1010, "  DW @ 0000     "},
      {"data word, then a call at the address before",
       0xF000,
       0x1234,
       {{0xFFD, {0xE8, 0x34, 0x12}}},
       0x1010,
       "  DW @ FFFE     Call @ FFFD     \r\n"},
      {"both tests at address FFFE",
       0xFF00,
       0x4321,
       {{0xFD, {0xE9, 0x21, 0x43}}},
       0x110,
       "  DW @ FFFE      Jmp @ FFFD     \r\n"},
      {"offset 0", 0, 0x100, {{0, {0xE8, 0xFD, 0x00}}}, 0x20, "Call @ 0000     \r\n"},
      {"displacement at position 0",
       0x100,
       0x107,
       {{0, {0x05, 0x00}}},
       0x20,
       " unk @ 00FF     \r\n"},
      {"data words share a line",
       0x100,
       0x1234,
       {{4, {0x34, 0x12}}, {9, {0x34, 0x12}}},
       0x20,
       "  DW @ 0104       DW @ 0109     "},
      {"last whole word of a full window",
       0x100,
       0x1234,
       {{0, std::vector<std::uint8_t>(0xF800, 0x12)}, {0xF7FE, {0x34, 0x12}}},
       0xF800,
       "  DW @ F8FE     "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(true, c.offset, c.target, c.patches, c.length), c.single) << c.what;
  }
}

TEST(ScanWindow, DialogueWritesNoLineEndAndTheConsoleWraps) {
  // Six data words at 10h, 20h, ... 60h.
  std::vector<Patch> patches;
  std::string expected;
  for (std::size_t i = 1; i <= 6; ++i) {
    patches.push_back({i * 0x10, {0x34, 0x12}});
    expected += "  DW @ 01" + std::to_string(i) + "0     ";
    if (i == 5) expected += "\r\n";  // the 80th column is filled
  }
  EXPECT_EQ(Scan(false, 0x100, 0x1234, patches, 0x80), expected);

  EXPECT_EQ(Scan(false, 0x100, 0x103, {{0, {0xE8, 0, 0}}}, 0x20), "Call @ 0100     ");
}

TEST(ScanWindow, EveryPositionOfAWindowOfZeros) {
  const std::string output =
      Scan(true, 0x100, 0, {{0, std::vector<std::uint8_t>(0xF800, 0)}}, 0xF800);
  // F800h bytes hold F7FFh overlapping words, each equal to target 0. An assertion, since size() -
  // 16 below would wrap on shorter output.
  ASSERT_EQ(output.size(), 0xF7FFu * 16);
  EXPECT_EQ(output.substr(0, 32), "  DW @ 0100       DW @ 0101     ");
  EXPECT_EQ(output.substr(output.size() - 16), "  DW @ F8FE     ");
}

TEST(ScanWindow, EveryCopyAgreesWithAPlainScanOnRandomWindows) {
  for (const ScanCopy copy : RunnableCopies()) {
    SCOPED_TRACE(copy == ScanCopy::Portable ? "portable copy" : "AVX2 copy");
    ASSERT_TRUE(SelectScanCopy(copy));
    // Seeded inside the loop so that each copy gets the same windows.
    std::mt19937 random(20261222);
    const std::uint8_t alphabet[] = {0x00, 0x01, 0xE8, 0xE9, 0xFF, 0xFE};
    for (int round = 0; round < 200; ++round) {
      // Short windows, and nearly full ones that span many blocks of the
      // block-wise search.
      const auto length = static_cast<std::uint16_t>(
          round % 8 == 0 ? WindowCapacity - random() % 300 : random() % 300);
      std::vector<std::uint8_t> bytes(length);
      for (auto& b : bytes) b = alphabet[random() % sizeof alphabet];
      // With FF00h, addresses wrap to 0000 at position 100h, which short windows can reach.
      const auto offset = static_cast<std::uint16_t>(random() % 4 == 0 ? 0xFF00 : random());
      // Half the targets are built from two alphabet bytes, such as 01E8h, so that data words
      // match often.
      const auto target = static_cast<std::uint16_t>(
          random() % 2 ? alphabet[random() % 6] + 256u * alphabet[random() % 6] : random());
      const std::string actual = Scan(true, offset, target, {{0, bytes}}, length);
      // PlainScan reads the window that Scan has just filled, so Scan must run first.
      EXPECT_EQ(actual, testing::PlainScan(ImageWindow, length, offset, target))
          << "round " << round << " length " << length << " offset " << offset << " target "
          << target;
    }
  }
}

}  // namespace
}  // namespace loxa
