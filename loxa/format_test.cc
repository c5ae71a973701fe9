/*
 * Compares formatted output with exact expected bytes, from single numbers and names up to whole
 * result lines. The Put functions write into a local array, and a string is built from its start
 * to the returned end, which checks the length as well as the characters. The line tests build
 * their input with Ref, and the text ones write it through Line.
 */
#include "loxa/format.h"

#include <gtest/gtest.h>

#include <string>

#include "loxa/refs.h"

namespace loxa {
namespace {

TEST(Format, NumbersInUpperCaseHexAndDecimal) {
  char text[64];
  EXPECT_EQ(std::string(text, PutHexWord(text, 0xA0f)), "0A0F");
  EXPECT_EQ(std::string(text, PutAddress(text, Address{true, 0xF000, 0xFFF0})), "F000:FFF0");
  // The segment is set but hasSegment is false, so it must not appear; the offset is still padded
  // to four digits.
  EXPECT_EQ(std::string(text, PutAddress(text, Address{false, 0xF000, 0x10D})), "010D");
  const std::uint8_t bytes[] = {0x9A, 0x0b, 0x00, 0xFF, 0x10};
  EXPECT_EQ(std::string(text, PutHexBytes(text, bytes, 5)), "9A0B00FF10");
  EXPECT_EQ(std::string(text, PutDecimal(text, 0)), "0");
  // The largest 64-bit value has 20 digits, which is all that kMostDecimalDigits allows.
  EXPECT_EQ(std::string(text, PutDecimal(text, 18446744073709551615u)), "18446744073709551615");
}

TEST(Format, Utf8) {
  struct Row {
    std::string text;
    bool utf8;
  };
  // F4 8F BF BF and F4 90 80 80 lie on either side of the upper limit, and so pin the narrowed
  // range of the second byte.
  const Row rows[] = {
      {"", true},
      {"plain.com", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},          // U+20AC
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xFF", false},                 // never in UTF-8
      {"\xC3", false},                 // cut short
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // a surrogate
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"a\x80z", false},               // a stray continuation byte
      {"\xE2\x82", false},             // cut short
      {std::string("a\0b", 3), true},  // NUL is UTF-8; JSON escapes it
  };
  for (const Row& row : rows) EXPECT_EQ(IsUtf8(row.text), row.utf8) << row.text;
}

// Lengths 0 to 4 cover an empty input, both paddings, a full group, and a full group followed by a
// rest.
TEST(Format, Base64) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foob"), "Zm9vYg==");
  // High bytes must not be sign-extended: FF FE FD splits into 63, 63, 59 and 61.
  EXPECT_EQ(Base64("\xFF\xFE\xFD"), "//79");
}

TEST(Format, JsonNames) {
  EXPECT_EQ(JsonName("a.com"), "\"a.com\"");
  EXPECT_EQ(JsonName("d/\"q\"\\x"), "\"d/\\\"q\\\"\\\\x\"");
  EXPECT_EQ(JsonName("t\tn\nr\rb\bf\f"), "\"t\\tn\\nr\\rb\\bf\\f\"");
  // The explicit length keeps the final NUL in the name. DEL is not escaped, because JSON demands
  // that only below 0x20.
  EXPECT_EQ(JsonName(std::string("\x01\x1f\x7f\0", 4)), "\"\\u0001\\u001f\x7f\\u0000\"");
  EXPECT_EQ(JsonName("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  // One malformed byte puts the whole name into base64, not just that byte.
  EXPECT_EQ(JsonName("bad\xFF.com"), "{\"bytes\": \"YmFk/y5jb20=\"}");
}

TEST(Format, NamesOnATerminalShowTheirControlCharacters) {
  EXPECT_EQ(ShownName("a\x1b[31mb\x7f", true), "a^[[31mb^?");
  EXPECT_EQ(ShownName("a\tb\n", true), "a^Ib^J");
  // The encoded control C2 9B becomes a single "?", and so does the lone byte 9B.
  EXPECT_EQ(ShownName("c1\xC2\x9B"
                      "x\x9B",
                      true),
            "c1?x?");
  EXPECT_EQ(ShownName("caf\xC3\xA9 \xFF", true), "caf\xC3\xA9 \xFF");
  // Elsewhere every byte stays.
  EXPECT_EQ(ShownName("a\x1b[31mb\x7f\xC2\x9B", false), "a\x1b[31mb\x7f\xC2\x9B");
}

// Builds a Reference whose length is the number of bytes given. The copy does not check for room,
// so the list must fit in reference.bytes.
Reference Ref(Kind kind, std::initializer_list<std::uint8_t> bytes, Address at, Address target,
              std::uint64_t position = 0) {
  Reference reference;
  reference.kind = kind;
  reference.length = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), reference.bytes);
  reference.address = at;
  reference.target = target;
  reference.position = position;
  return reference;
}

std::string Line(const Reference& reference, Columns columns) {
  char text[kMostLineBytes];
  return std::string(text, PutTextLine(text, reference, columns));
}

// A column is 4 wide for "OOOO" and 9 for "SSSS:OOOO". One kind with a far target widens the
// target column for every line, while a search for words alone keeps it at 4 even in an MZ image.
TEST(Format, TextColumnsLineUp) {
  Image flat;
  Image mz;
  mz.mz = true;
  const Columns flatNear = ColumnsFor(flat, KindBit(Kind::Dw) | KindBit(Kind::Call));
  const Columns flatAll = ColumnsFor(flat, kDefaultKinds);
  const Columns mzAll = ColumnsFor(mz, kDefaultKinds);
  const Columns mzWords = ColumnsFor(mz, KindBit(Kind::Dw));
  EXPECT_EQ(flatNear.address, 4);
  EXPECT_EQ(flatNear.target, 4);
  EXPECT_EQ(flatAll.target, 9);
  EXPECT_EQ(mzAll.address, 9);
  EXPECT_EQ(mzAll.target, 9);
  EXPECT_EQ(mzWords.target, 4);

  // The call at 0100 is 3 bytes long and its displacement is 000A, so it leads to 0103 + 000A =
  // 010D.
  const Address at{false, 0, 0x100};
  const Address near{false, 0, 0x10D};
  EXPECT_EQ(Line(Ref(Kind::Call, {0xE8, 0x0A, 0x00}, at, near), flatNear),
            "0100  call   010D  E80A00\n");
  EXPECT_EQ(Line(Ref(Kind::Dw, {0x0D, 0x01}, at, near), flatAll), "0100  dw     010D       0D01\n");
  EXPECT_EQ(Line(Ref(Kind::Callf, {0x9A, 0x0D, 0x01, 0, 0}, at, {true, 0, 0x10D}), flatAll),
            "0100  callf  0000:010D  9A0D010000\n");
  // The short jump wraps within its segment: FFFE + 2 is 0000, and 80 means -128, which gives
  // FF80.
  const Address mzAt{true, 0x1000, 0xFFFE};
  EXPECT_EQ(Line(Ref(Kind::Short, {0xEB, 0x80}, mzAt, {true, 0x1000, 0xFF80}), mzAll),
            "1000:FFFE  short  1000:FF80  EB80\n");
  EXPECT_EQ(Line(Ref(Kind::Dw, {0x80, 0xFF}, mzAt, {false, 0, 0xFF80}), mzAll),
            "1000:FFFE  dw     FF80       80FF\n");
}

TEST(Format, JsonLines) {
  // A JSON line also carries field names and the file name, hence the extra room.
  char text[kMostLineBytes + 64];
  // The displacement FFFC is -4 and the instruction is 4 bytes long, so the jump leads to itself:
  // 0004 + 4 - 4.
  const Reference jcc = Ref(Kind::Jcc, {0x0F, 0x84, 0xFC, 0xFF}, {true, 0x0010, 0x0004},
                            {true, 0x0010, 0x0004}, 0x104);
  // The position printed is the sum of the base and the reference's own: 0x200 + 0x104 = 772. The
  // name is passed with its JSON quotes already on.
  EXPECT_EQ(std::string(text, PutJsonLine(text, "\"x.exe\"", 0x200, jcc)),
            "{\"file\": \"x.exe\", \"position\": 772, \"address\": \"0010:0004\", \"kind\": "
            "\"jcc\", \"target\": \"0010:0004\", \"bytes\": \"0F84FCFF\"}\n");
}

}  // namespace
}  // namespace loxa
