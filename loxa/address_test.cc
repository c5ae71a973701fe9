/*
 * Checks the parsers of words, addresses and word lists against tables of accepted and refused
 * texts. Each case starts from a known value in the output, so the tests see both the result and
 * whether a refused text left that output alone. The text is added to each message to tell which
 * row failed.
 */
#include "loxa/address.h"

#include <gtest/gtest.h>

namespace loxa {
namespace {

TEST(Address, HexWords) {
  struct Row {
    const char* text;
    bool ok;
    std::uint16_t value;
  };
  const Row rows[] = {
      {"1234", true, 0x1234},   {"0x1234", true, 0x1234}, {"0X12aB", true, 0x12AB},
      {"1234h", true, 0x1234},  {"fFfFH", true, 0xFFFF},  {"0", true, 0},
      {"00000010", true, 0x10},  // leading zeros count for nothing
      {"12345", false, 0},      {"10000", false, 0},      {"G1", false, 0},
      {"", false, 0},           {"0x", false, 0},         {"h", false, 0},
      {"0x12h", false, 0},      {"12 ", false, 0},        {"-1", false, 0},
      {"+1", false, 0},         {"1:2", false, 0},        {"x12", false, 0},
  };
  for (const Row& row : rows) {
    // No row expects DEADh, so a success that stores nothing shows up as well as a failure that
    // stores something.
    std::uint16_t value = 0xDEAD;
    EXPECT_EQ(ParseHexWord(row.text, value), row.ok) << row.text;
    EXPECT_EQ(value, row.ok ? row.value : 0xDEAD) << row.text;
  }
}

TEST(Address, OffsetsAndSegmentOffsets) {
  struct Row {
    const char* text;
    bool ok;
    Address address;
  };
  const Row rows[] = {
      {"10D", true, {false, 0, 0x10D}},
      {"0x1000:0x0010h", false, {}},
      {"1000:10", true, {true, 0x1000, 0x10}},
      {"0x1000:10h", true, {true, 0x1000, 0x10}},
      {"ffffh:FFFF", true, {true, 0xFFFF, 0xFFFF}},
      {"1:2:3", false, {}},
      {":10", false, {}},
      {"10:", false, {}},
      {":", false, {}},
      {"", false, {}},
      {"12345", false, {}},
      {"1:12345", false, {}},
      {"G1", false, {}},
  };
  for (const Row& row : rows) {
    // It starts with a segment so that a plain offset such as "10D" must clear both the flag and
    // the segment.
    Address address{true, 0xAAAA, 0xBBBB};
    EXPECT_EQ(ParseAddress(row.text, address), row.ok) << row.text;
    const Address expected = row.ok ? row.address : Address{true, 0xAAAA, 0xBBBB};
    EXPECT_EQ(address.hasSegment, expected.hasSegment) << row.text;
    EXPECT_EQ(address.segment, expected.segment) << row.text;
    EXPECT_EQ(address.offset, expected.offset) << row.text;
  }
}

TEST(Address, WordLists) {
  std::vector<std::uint16_t> words{7};
  EXPECT_TRUE(ParseWordList("0,1000,0x2A,ffh", words));
  EXPECT_EQ(words, (std::vector<std::uint16_t>{0, 0x1000, 0x2A, 0xFF}));
  for (const char* bad : {"", ",", "1,", ",1", "1,,2", "1,G", "12345"}) {
    // Set again for each text, so that one failure does not spread to the next. "1,G" fails only
    // after its first item was read, and that item must not reach the list.
    words = {7};
    EXPECT_FALSE(ParseWordList(bad, words)) << bad;
    EXPECT_EQ(words, std::vector<std::uint16_t>{7}) << bad;
  }
}

}  // namespace
}  // namespace loxa
