/*
 * Checks the scanner in three ways: against tables of exact results, against plain models on
 * random bytes, and, for images that come through a byte source, against a scan of the same bytes
 * held in one block. The sinks here turn each reference into text as it is handed over, so
 * comparing two lists checks the order and the number of references as well as their content.
 * FormTo builds the bytes that lead to a wanted target, and the edge tests put such forms where
 * blocks meet. FakeFile plays the byte source, insists that reads follow one another, and can give
 * views, end early or fail. The random tests use fixed seeds, so a failure comes back on the next
 * run.
 */
#include "search/reference_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "search/address_text_for_tests.h"
#include "search/block_search.h"
#include "search/scan_copies_for_tests.h"

namespace loxa {
namespace {

using testing::Hex;

// "position kind target", as the tables write a reference.
std::string Brief(const Reference& reference) {
  // The target comes last and holds no blank, as EachKindAtItsEdges needs: it takes the text after
  // the last blank to search for the target again.
  return std::to_string(reference.position) + " " + std::string(KindName(reference.kind)) + " " +
         Hex(reference.target);
}

// Everything that a reference holds.
std::string InFull(const Reference& reference) {
  // Adds the address and the bytes to Brief, so that a wrong home segment or a wrong length shows
  // even where position, kind and target agree.
  std::string text = Brief(reference) + " at " + Hex(reference.address) + " bytes";
  for (int i = 0; i < reference.length; ++i) {
    // Room for a blank, two hex digits and the closing zero; a byte never needs more than two
    // digits.
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02X", reference.bytes[i]);
    text += byte;
  }
  return text;
}

// Keeps text rather than the references themselves, so that a failed comparison prints readable
// lines. Which differences it can see depends on the describer: Brief leaves out the address and
// the bytes, InFull includes them.
class Collect : public ReferenceSink {
 public:
  explicit Collect(std::string (*describe)(const Reference&) = Brief) : describe_(describe) {}
  void Found(const Reference& reference) override { found.push_back(describe_(reference)); }
  std::vector<std::string> found;

 private:
  std::string (*describe_)(const Reference&);
};

// Position p has the offset (offset + p) mod 10000h: with the default, a call E8 00 00 at position
// 0 leads to 0100h + 3 = 0103h.
Image Flat(std::size_t length, std::uint16_t offset = 0x100) {
  Image image;
  image.length = length;
  image.flatOffset = offset;
  return image;
}

// The segments are paragraph numbers, 10h starting at position 100h. Callers pass them in
// ascending order without repeats.
Image Mz(std::size_t length, std::vector<std::uint16_t> segments) {
  Image image;
  image.mz = true;
  image.length = length;
  image.segments = std::move(segments);
  return image;
}

// Tested equals size, with no lookahead, which a block may do only because the image ends with it.
// The block points into the vector, which must outlive it and must not be resized meanwhile.
Block AllOf(const std::vector<std::uint8_t>& bytes) {
  return Block{bytes.data(), 0, bytes.size(), bytes.size()};
}

// Gives the whole image as a single block, so the result depends on no block edge; the length in
// the image must be that of the bytes.
std::vector<std::string> All(const Image& image, const std::vector<std::uint8_t>& bytes,
                             KindSet kinds) {
  Collect sink;
  ScanAll(image, kinds, AllOf(bytes), sink);
  return sink.found;
}

// As All, but through ScanForAddress, so that a table can check the search for one address against
// the same bytes.
std::vector<std::string> For(const Image& image, const std::vector<std::uint8_t>& bytes,
                             KindSet kinds, Address address) {
  Collect sink;
  ScanForAddress(image, Query{kinds, address}, AllOf(bytes), sink);
  return sink.found;
}

// The plain model of ScanForAddress: every reference, kept when it matches.
class MatchingOnly : public ReferenceSink {
 public:
  // Holds both the query and the next sink by reference, so both must live until the scan has
  // returned.
  MatchingOnly(const Query& query, ReferenceSink& next) : query_(query), next_(next) {}
  void Found(const Reference& reference) override {
    if (Matches(query_, reference)) next_.Found(reference);
  }

 private:
  const Query& query_;
  ReferenceSink& next_;
};

constexpr KindSet Only(Kind kind) { return KindBit(kind); }

// What ScanTargets finds in a block, as Brief writes it.
std::vector<std::string> Targets(const Image& image, KindSet kinds, const Block& block) {
  // Copies into a Reference just the three fields that Brief reads. Length, bytes and address keep
  // their defaults, so InFull would show nothing useful here.
  struct Briefly : TargetSink {
    void Found(std::span<const FoundTarget> batch) override {
      for (const FoundTarget& f : batch) {
        Reference reference;
        reference.position = f.position;
        reference.kind = f.kind;
        reference.target = f.target;
        found.push_back(Brief(reference));
      }
    }
    std::vector<std::string> found;
  } sink;
  ScanTargets(image, kinds, block, sink);
  return sink.found;
}

TEST(Kinds, NamesInTheOrderOfTheTableAndLists) {
  // Indexed by the kind's numeric value, so it needs an entry for each value below kKindCount, in
  // the order of the enum.
  const char* const names[] = {"dw", "call", "jmp", "unk", "short", "jcc", "loop", "callf", "jmpf"};
  for (int kind = 0; kind < kKindCount; ++kind) {
    EXPECT_EQ(KindName(static_cast<Kind>(kind)), names[kind]);
    KindSet kinds = 0;
    ASSERT_TRUE(ParseKinds(names[kind], kinds));
    EXPECT_EQ(kinds, KindBit(static_cast<Kind>(kind)));
  }
  struct Case {
    const char* text;
    bool valid;
    KindSet kinds;
  };
  // A value that no valid case expects. Finding it again after a failed parse shows that
  // ParseKinds leaves its output alone when it refuses a text, even one that begins with a good
  // name such as "call,".
  const KindSet kUntouched = 0x8000;
  const Case cases[] = {
      {"call,jmp", true, Only(Kind::Call) | Only(Kind::Jmp)},
      {"jmp,call,jmp", true, Only(Kind::Call) | Only(Kind::Jmp)},
      {"all", true, kAllKinds},
      {"dw,all", true, kAllKinds},
      {"", false, kUntouched},
      {"call,", false, kUntouched},
      {",call", false, kUntouched},
      {"call,,jmp", false, kUntouched},
      {"CALL", false, kUntouched},
      {"calls", false, kUntouched},
      {"call jmp", false, kUntouched},
  };
  for (const Case& c : cases) {
    KindSet kinds = kUntouched;
    EXPECT_EQ(ParseKinds(c.text, kinds), c.valid) << c.text;
    EXPECT_EQ(kinds, c.kinds) << c.text;
  }
  // unk accepts nearly any byte as an opcode, so a caller must ask for it; the code kinds leave
  // out dw as well.
  EXPECT_EQ(kDefaultKinds & Only(Kind::Unk), 0);
  EXPECT_EQ(kCodeKinds & (Only(Kind::Dw) | Only(Kind::Unk)), 0);
}

TEST(ScanAll, EachKindAtItsEdges) {
  struct Case {
    const char* what;
    std::uint16_t offset;
    std::vector<std::uint8_t> bytes;
    KindSet kinds;
    std::vector<std::string> found;
  };
  // A near target is the position's offset plus the form's length plus the displacement, mod
  // 10000h. So E8 0D 00 at FFF0h gives FFF0h + 3 + 0Dh = 10000h, that is 0000h, and EB 80 at 0010h
  // gives 0012h - 80h = FF92h. For 0F 8x the length is 4: 0F 80 FC FF at 0100h leads to 0104h - 4
  // = 0100h.
  const Case cases[] = {
      {"dw: every word, aligned or not",
       0x100,
       {0x34, 0x12, 0x56},
       Only(Kind::Dw),
       {"0 dw 1234", "1 dw 5612"}},
      {"call to the next instruction", 0x100, {0xE8, 0, 0}, Only(Kind::Call), {"0 call 0103"}},
      {"call: the sum wraps to 0000",
       0xFFF0,
       {0xE8, 0x0D, 0x00},
       Only(Kind::Call),
       {"0 call 0000"}},
      {"call: the offset wraps within the image",
       0xFFFF,
       {0x90, 0xE8, 0xFD, 0xFF},
       Only(Kind::Call),
       {"1 call 0000"}},
      {"jmp to itself", 0x100, {0xE9, 0xFD, 0xFF}, Only(Kind::Jmp), {"0 jmp 0100"}},
      {"unk: any byte but E8 and E9, at every position",
       0x100,
       {0x90, 0xE8, 0x00, 0x01},
       Only(Kind::Unk),
       {"0 unk 01EB"}},
      {"short at +7Fh and -80h",
       0x100,
       {0xEB, 0x7F, 0xEB, 0x80},
       Only(Kind::Short),
       {"0 short 0181", "2 short 0084"}},
      {"short: the sum wraps below 0000",
       0x0010,
       {0xEB, 0x80},
       Only(Kind::Short),
       {"0 short FF92"}},
      {"jcc 70 and 7F, not 6F or 80",
       0x100,
       {0x70, 0x7F, 0x7F, 0x80, 0x6F, 0x00, 0x80, 0x00},
       Only(Kind::Jcc),
       {"0 jcc 0181", "1 jcc 0182", "2 jcc 0084"}},
      {"jcc 0F 80 and 0F 8F, not 0F 7F (whose 7F is a jcc of its own) or 0F 90",
       0x100,
       {0x0F, 0x80, 0xFC, 0xFF, 0x0F, 0x8F, 0x00, 0x10, 0x0F, 0x7F, 0, 0, 0x0F, 0x90, 0, 0},
       Only(Kind::Jcc),
       {"0 jcc 0100", "4 jcc 1108", "9 jcc 010B"}},
      {"loop E0 to E3, not DF or E4",
       0x100,
       {0xE0, 0xFE, 0xE1, 0xFE, 0xE2, 0xFE, 0xE3, 0xFE, 0xDF, 0, 0xE4, 0},
       Only(Kind::Loop),
       {"0 loop 0100", "2 loop 0102", "4 loop 0104", "6 loop 0106"}},
      {"callf and jmpf carry their segment",
       0x100,
       {0x9A, 0x78, 0x56, 0x34, 0x12, 0xEA, 0x00, 0x00, 0xFF, 0xFF},
       kFarKinds,
       {"0 callf 1234:5678", "5 jmpf FFFF:0000"}},
      {"a call whose bytes run past the end", 0x100, {0xE8, 0x01}, kAllKinds, {"0 dw 01E8"}},
      {"a jcc 0F 8x whose bytes run past the end",
       0x100,
       {0x0F, 0x80, 0x01},
       kAllKinds,
       {"0 dw 800F", "0 unk 0283", "1 dw 0180"}},
      {"a callf whose bytes run past the end",
       0x100,
       {0x9A, 0x01, 0x02, 0x03},
       kAllKinds,
       {"0 dw 019A", "0 unk 0304", "1 dw 0201", "1 unk 0406", "2 dw 0302"}},
      {"a short jump at the last byte", 0x100, {0x90, 0xEB}, kAllKinds, {"0 dw EB90"}},
      {"overlapping calls",
       0x100,
       {0xE8, 0xE8, 0x00, 0x00},
       Only(Kind::Call),
       {"0 call 01EB", "1 call 0104"}},
      {"at one position, in the order of the kinds",
       0x100,
       {0x0F, 0x80, 0x34, 0x12},
       kAllKinds,
       {"0 dw 800F", "0 unk 3583", "0 jcc 1338", "1 dw 3480", "1 unk 1338", "2 dw 1234"}},
      {"a short form is also unk",
       0x100,
       {0xEB, 0x05, 0x00},
       kAllKinds,
       {"0 dw 05EB", "0 unk 0108", "0 short 0107", "1 dw 0005"}},
      {"call, not unk, for E8",
       0x100,
       {0xE8, 0x00, 0x00},
       kAllKinds,
       {"0 dw 00E8", "0 call 0103", "1 dw 0000"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(All(Flat(c.bytes.size(), c.offset), c.bytes, c.kinds), c.found) << c.what;
    // Each of them is found when searched for, and only it.
    for (const std::string& reference : c.found) {
      // Reads the target back from the expected text. "1234:5678" is longer than four digits and
      // so has a segment; the last four digits are the offset in both spellings.
      const std::string target = reference.substr(reference.rfind(' ') + 1);
      Address address;
      address.hasSegment = target.size() > 4;
      address.offset =
          static_cast<std::uint16_t>(std::stoul(target.substr(target.size() - 4), 0, 16));
      if (address.hasSegment)
        address.segment = static_cast<std::uint16_t>(std::stoul(target.substr(0, 4), 0, 16));
      const std::vector<std::string> found =
          For(Flat(c.bytes.size(), c.offset), c.bytes, c.kinds, address);
      // Asks only that the reference be among those found, since two can share a target: in 0F 80
      // 34 12 the jcc at 0 gives 0104h + 1234h and the unk at 1 gives 0101h + 3 + 1234h, both
      // 1338h.
      EXPECT_NE(std::find(found.begin(), found.end(), reference), found.end())
          << c.what << ": " << reference;
    }
  }
}

TEST(ScanAll, MzRunsAndHomeSegments) {
  // Segments 0 and 10h; the second's run ends 64 KiB after its base at 100h,
  // where its home moves on to 1010h.
  std::vector<std::uint8_t> bytes(0x10110, 0x90);
  // Overwrites in place and does not grow the image, so a form must fit before the end. Everything
  // else stays 90h, which begins none of the code kinds.
  const auto put = [&](std::size_t at, std::vector<std::uint8_t> form) {
    std::copy(form.begin(), form.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(0x20, {0xE8, 0x10, 0x00});           // a call in segment 0
  // Only the opcode is put here; its word is the EB FE of the next line, FEEBh. The target is
  // 00FFh + 3 + FEEBh = FFEDh and stays in segment 0, the home of the opcode, though the word lies
  // in segment 10h.
  put(0xFF, {0xE8});                       // a call whose word lies in the next segment
  put(0x100, {0xEB, 0xFE});                // the first byte of segment 10h
  // The word's high byte is the 0F put at 10100h by the next line, so the displacement is 0F01h.
  // FFFEh + 3 + 0F01h = 10F02h wraps to 0010:0F02 and does not move on to segment 1010h.
  put(0x100FE, {0xE9, 0x01});              // at 0010:FFFE, over the run's end: wraps in 10h
  put(0x10100, {0x0F, 0x84, 0xFC, 0xFF});  // 1010:0000
  put(0x10108, {0x9A, 0x08, 0x00, 0x10, 0x10});
  Collect sink(InFull);
  const Image image = Mz(bytes.size(), {0, 0x10});
  ScanAll(image, kCodeKinds, AllOf(bytes), sink);
  const std::vector<std::string> expected = {
      "32 call 0000:0033 at 0000:0020 bytes E8 10 00",
      "255 call 0000:FFED at 0000:00FF bytes E8 EB FE",
      "256 short 0010:0000 at 0010:0000 bytes EB FE",
      "65790 jmp 0010:0F02 at 0010:FFFE bytes E9 01 0F",
      "65792 jcc 1010:0000 at 1010:0000 bytes 0F 84 FC FF",
      "65800 callf 1010:0008 at 1010:0008 bytes 9A 08 00 10 10",
  };
  EXPECT_EQ(sink.found, expected);

  // The same address, from different segments.
  const std::vector<std::string> toSegmentStart = {"256 short 0010:0000"};
  // All three name the linear address 100h: 10h * 16 + 0, 0 + 100h, and 8 * 16 + 80h. The last
  // query, 0011:0000, is 110h and must find nothing.
  EXPECT_EQ(For(image, bytes, kCodeKinds, Address{true, 0x10, 0}), toSegmentStart);
  EXPECT_EQ(For(image, bytes, kCodeKinds, Address{true, 0, 0x100}), toSegmentStart);
  EXPECT_EQ(For(image, bytes, kCodeKinds, Address{true, 0x8, 0x80}), toSegmentStart);
  EXPECT_EQ(For(image, bytes, kCodeKinds, Address{true, 0x11, 0}), std::vector<std::string>{});
}

// Each set of kinds finds what every position's decode finds, with all the
// kinds, of those kinds: the positions that the search for opcodes leaves
// out hold none of them. Bytes rich in the opcodes, at the ends of pieces too.
TEST(ScanAll, AnySetOfKindsFindsWhatThePlainDecodeFinds) {
  std::mt19937 random(16);
  // Besides opcodes that begin forms, it holds their neighbours just outside the ranges, such as
  // 6F below 70, E4 above E3, 9B after 9A and 0E before 0F, so that a bound off by one shows.
  const std::uint8_t opcodes[] = {0xE8, 0xE9, 0xEA, 0xEB, 0x70, 0x7F, 0x0F, 0x80,
                                  0x8F, 0xE0, 0xE3, 0x9A, 0xE4, 0x6F, 0x9B, 0x0E};
  const KindSet sets[] = {Only(Kind::Call),
                          Only(Kind::Jmp),
                          Only(Kind::Short),
                          Only(Kind::Jcc),
                          Only(Kind::Loop),
                          Only(Kind::Callf),
                          Only(Kind::Jmpf),
                          kCodeKinds,
                          KindBit(Kind::Call) | KindBit(Kind::Callf),
                          KindBit(Kind::Jmp) | KindBit(Kind::Short),
                          kAllKinds};
  // The empty image and the very short ones leave little or no room for whole forms; only the
  // longest, 1000 bytes, reaches into the segment 10h that starts at 100h.
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{7}, std::size_t{16}, std::size_t{1000}}) {
    std::vector<std::uint8_t> bytes(length);
    for (std::uint8_t& b : bytes)
      b = random() % 2 ? opcodes[random() % std::size(opcodes)]
                       : static_cast<std::uint8_t>(random());
    for (const Image& image : {Flat(length), Mz(length, {0, 0x10})}) {
      for (const KindSet kinds : sets) {
        // Every position decoded, with dw and unk among the kinds, then
        // those of the set kept.
        struct OfTheKinds : ReferenceSink {
          // Filters by kind after the scan, so that the scan behind it can run with all the kinds,
          // whatever set is being checked.
          OfTheKinds(KindSet k, ReferenceSink& n) : kinds(k), next(n) {}
          void Found(const Reference& reference) override {
            if (kinds & KindBit(reference.kind)) next.Found(reference);
          }
          KindSet kinds;
          ReferenceSink& next;
        };
        // Two expectations from the same model: ScanAll is compared in full, while ScanTargets
        // gives neither addresses nor bytes and can only be compared as Brief writes it.
        Collect plain(InFull), found(InFull), brief;
        OfTheKinds filter(kinds, plain), briefFilter(kinds, brief);
        ScanAll(image, kAllKinds, AllOf(bytes), filter);
        ScanAll(image, kinds, AllOf(bytes), found);
        EXPECT_EQ(found.found, plain.found) << "kinds " << kinds << ", " << length << " bytes";
        // ScanTargets finds the same, in blocks whose last tested positions
        // have their forms' bytes in the block or not.
        ScanAll(image, kAllKinds, AllOf(bytes), briefFilter);
        // For 1000 bytes the cuts are 1000, 500 and 334. With length 0 two of the cuts are 0, but
        // the loop below then has nothing to step through, so it cannot run forever.
        for (const std::size_t cut : {length, length / 2, length / 3 + 1}) {
          std::vector<std::string> targets;
          for (std::size_t first = 0; first < length; first += cut) {
            const std::size_t tested = std::min(cut, length - first);
            // The lookahead lets a form that begins at the last tested position be completed, and
            // it stops at the image's end. With the cut 334 the blocks test 334, 334 and 332 bytes
            // and hold 338, 338 and 332.
            const std::size_t size = std::min(tested + kLookahead, length - first);
            const std::vector<std::string> inBlock =
                Targets(image, kinds, Block{bytes.data() + first, first, tested, size});
            targets.insert(targets.end(), inBlock.begin(), inBlock.end());
          }
          // The blocks' results joined must equal the whole scan: a form lost at a cut, or found
          // again from the lookahead of the block before, would make the lists differ.
          EXPECT_EQ(targets, brief.found)
              << "kinds " << kinds << ", " << length << " bytes, blocks of " << cut;
        }
      }
    }
  }
}

TEST(ScanForAddress, SegmentInTheQuery) {
  std::vector<std::uint8_t> bytes(0x10200, 0x90);
  const auto put = [&](std::size_t at, std::vector<std::uint8_t> form) {
    std::copy(form.begin(), form.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(0x100, {0xE8, 0x4D, 0x00});              // 0010:0000 call 0010:0050, linear 150h
  // Not a form of a code kind, so the cases below do not see it; the search for dw at the end
  // does.
  put(0x108, {0x50, 0x00});                    // a word 0050h
  put(0x110, {0x9A, 0x50, 0x00, 0x10, 0x00});  // callf 0010:0050
  put(0x120, {0xEA, 0x00, 0x00, 0x15, 0x00});  // jmpf 0015:0000, linear 150h
  put(0x10100, {0xE8, 0x4D, 0x00});            // 1010:0000 call 1010:0050, linear 10150h
  const Image mz = Mz(bytes.size(), {0, 0x10});
  struct Case {
    Address address;
    std::vector<std::string> found;
  };
  // Three spellings of linear 150h. The call counts by its home segment: 0010:0000 + 3 + 4Dh =
  // 0010:0050.
  const std::vector<std::string> linear150 = {"256 call 0010:0050", "272 callf 0010:0050",
                                              "288 jmpf 0015:0000"};
  // The wrap at work: FFFF:0160 is FFFF0h + 160h = 100150h, which is 150h after the wrap.
  // 0000:0050 has the offset of the call and the callf but is linear 50h, so it finds nothing.
  const Case cases[] = {
      {{true, 0x10, 0x50}, linear150},
      {{true, 0x15, 0x00}, linear150},
      // Linear addresses wrap at 1 MiB.
      {{true, 0xFFFF, 0x0160}, linear150},
      // Without a segment, the offset alone: that of 1010:0050 as well, not
      // that of 0015:0000.
      {{false, 0, 0x50}, {"256 call 0010:0050", "272 callf 0010:0050", "65792 call 1010:0050"}},
      {{true, 0x1015, 0x0000}, {"65792 call 1010:0050"}},
      // The same offset in another segment.
      {{true, 0x0000, 0x0050}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(For(mz, bytes, kCodeKinds, c.address), c.found) << Hex(c.address);
  // A data word has no segment: the offset decides.
  const std::vector<std::string> words = {"264 dw 0050", "273 dw 0050"};
  // The second word, at 273, is the offset field of the callf at 272: dw looks at every position,
  // also inside other forms.
  EXPECT_EQ(For(mz, bytes, Only(Kind::Dw), Address{true, 0x1234, 0x50}), words);

  // Nor have the near targets of a flat image.
  const std::vector<std::uint8_t> flat = {0xE8, 0x4D, 0x00, 0x9A, 0x50, 0x00, 0x10, 0x00};
  const std::vector<std::string> byOffset = {"0 call 0150"};
  // The call matches on its offset, 0103h + 4Dh = 0150h. The callf has a segment, so its linear
  // 150h is compared with that of 1234:0150, 12490h, and fails.
  EXPECT_EQ(For(Flat(flat.size()), flat, kDefaultKinds, Address{true, 0x1234, 0x150}), byOffset);
  const std::vector<std::string> byLinear = {"3 callf 0010:0050"};
  // Now the other way round: 0015:0000 is linear 150h, as is the callf's 0010:0050, while the
  // call's offset 0150h is not 0000h.
  EXPECT_EQ(For(Flat(flat.size()), flat, kDefaultKinds, Address{true, 0x15, 0}), byLinear);
}

// The bytes of a form of the kind, at a position whose offset is `offset`,
// that leads to target (the far forms take its segment); variant picks
// among the opcodes of a kind. Empty for a d8 form that cannot reach it.
std::vector<std::uint8_t> FormTo(Kind kind, std::uint16_t offset, Address target,
                                 unsigned variant = 0) {
  std::vector<std::uint8_t> form;
  // Low byte first, as the forms store their words. Bits above the sixteenth are dropped, which
  // makes the displacements below wrap as offsets do.
  const auto word = [&](unsigned value) {
    form.push_back(static_cast<std::uint8_t>(value));
    form.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  // The displacement counts from the end of the form: the opcode bytes and the two of the word
  // itself. A call at 0100h to 0050h needs 0050h - 0100h - 3 = FF4Dh.
  const auto d16 = [&](unsigned opcodeBytes) { word(target.offset - offset - opcodeBytes - 2u); };
  const auto d8 = [&](std::uint8_t opcode) {
    // Narrowing to 16 signed bits before the range check lets a short form reach across the wrap:
    // from FFF0h to 0010h the distance is 1Eh, not a large negative number. Out of reach, the form
    // stays empty.
    const auto d = static_cast<std::int16_t>(target.offset - offset - 2u);
    if (d >= -128 && d <= 127) form = {opcode, static_cast<std::uint8_t>(d)};
  };
  switch (kind) {
    case Kind::Dw:
      word(target.offset);
      break;
    case Kind::Call:
    case Kind::Jmp:
    case Kind::Unk:
      form.push_back(kind == Kind::Call ? 0xE8 : kind == Kind::Jmp ? 0xE9 : 0x90);
      d16(1);
      break;
    case Kind::Short:
      d8(0xEB);
      break;
    case Kind::Jcc:
      // The variant's lowest bit chooses the long or the short form and its low four bits the
      // condition, so the long form takes 81, 83 and on to 8F, and the short one 70, 72 and on to
      // 7E.
      if (variant % 2) {
        form = {0x0F, static_cast<std::uint8_t>(0x80 + variant % 16)};
        d16(2);
      } else {
        d8(static_cast<std::uint8_t>(0x70 + variant % 16));
      }
      break;
    case Kind::Loop:
      d8(static_cast<std::uint8_t>(0xE0 + variant % 4));
      break;
    case Kind::Callf:
    case Kind::Jmpf:
      form.push_back(kind == Kind::Callf ? 0x9A : 0xEA);
      word(target.offset);
      word(target.segment);
      break;
  }
  return form;
}

TEST(ScanForAddress, AgreesWithEveryReferenceThatMatchesOnRandomImages) {
  // Bytes that make forms and their parts often.
  const std::uint8_t alphabet[] = {0x00, 0x01, 0xFF, 0xFE, 0x7F, 0x80, 0xE8, 0xE9, 0xEB,
                                   0x70, 0x7F, 0xE0, 0xE3, 0x0F, 0x8F, 0x9A, 0xEA, 0x10};
  const KindSet kindSets[] = {kDefaultKinds,
                              kAllKinds,
                              kCodeKinds,
                              Only(Kind::Short),
                              Only(Kind::Jcc),
                              kFarKinds,
                              Only(Kind::Callf) | Only(Kind::Dw),
                              Only(Kind::Unk) | Only(Kind::Loop)};
  // Runs all the rounds for each copy of the scan that this machine can execute; seeding anew
  // inside the loop starts each copy from the same random sequence.
  for (const ScanCopy copy : RunnableCopies()) {
    SCOPED_TRACE(copy == ScanCopy::Portable ? "portable copy" : "AVX2 copy");
    ASSERT_TRUE(SelectScanCopy(copy));
    std::mt19937 random(20261223);
    for (int round = 0; round < 300; ++round) {
      const bool mz = round % 2;
      // Every tenth round is long, from 64 KiB to just under 256 KiB, so that offsets repeat
      // within the image. Those rounds are even and hence flat; the MZ images stay below 3000
      // bytes, and a length of 0 can occur.
      const std::size_t length = round % 10 == 0 ? 0x10000 + random() % 0x30000 : random() % 3000;
      std::vector<std::uint8_t> bytes(length);
      for (auto& b : bytes)
        b = random() % 4 ? alphabet[random() % sizeof alphabet]
                         : static_cast<std::uint8_t>(random());
      Image image = Flat(length, static_cast<std::uint16_t>(random()));
      if (mz) {
        std::vector<std::uint16_t> segments = {0};
        // The length check keeps the remainder below from dividing by 0, and each segment drawn
        // starts inside the image. The same segment can be drawn twice, hence the sort and unique
        // after it.
        for (auto n = random() % 5; n > 0 && length > 16; --n)
          segments.push_back(static_cast<std::uint16_t>(random() % (length / 16)));
        std::sort(segments.begin(), segments.end());
        segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
        image = Mz(length, segments);
      }
      // Points into bytes, which is later changed in place but not resized, so the block stays
      // valid and shows the forms put in below.
      const Block whole = AllOf(bytes);

      // Any address, or the target of a reference that is there; and forms
      // that lead to it put here and there.
      Query query{kindSets[random() % std::size(kindSets)],
                  {random() % 2 == 0, static_cast<std::uint16_t>(random()),
                   static_cast<std::uint16_t>(random())}};
      // A random address would seldom be hit. Half the time the query takes the target of a
      // reference that is there, and one time in three of those it gains or loses its segment, to
      // exercise both rules of matching.
      if (random() % 2) {
        struct Last : ReferenceSink {
          std::vector<Address> targets;
          void Found(const Reference& reference) override { targets.push_back(reference.target); }
        } last;
        ScanAll(image, kAllKinds, whole, last);
        if (!last.targets.empty()) {
          query.address = last.targets[random() % last.targets.size()];
          if (random() % 3 == 0) query.address.hasSegment = !query.address.hasSegment;
        }
      }
      // With length 0 there is no position to draw, and the remainder by length below would divide
      // by 0.
      for (auto n = length == 0 ? 0 : random() % 40; n > 0; --n) {
        const std::size_t at = random() % length;
        const auto kind = static_cast<Kind>(random() % kKindCount);
        // A far target by another name of the same linear address.
        Address target = query.address;
        if (random() % 2) {
          const std::uint32_t linear = Linear(target.segment, target.offset);
          // Keeping the low four bits of the linear address makes the difference a multiple of 16,
          // so the shift loses nothing. For linear 150h and a drawn offset 1230h the segment
          // becomes FEF2h, and FEF20h + 1230h = 100150h wraps back to 150h.
          target.offset = static_cast<std::uint16_t>((random() & 0xFFF0) | (linear & 0xF));
          target.segment = static_cast<std::uint16_t>(((linear - target.offset) >> 4) & 0xFFFF);
        }
        const std::vector<std::uint8_t> form =
            FormTo(kind, AddressOf(image, at).offset, target, static_cast<unsigned>(random()));
        // A form that crosses the end is cut off there, which leaves an incomplete one for the
        // scan to refuse; an empty form writes nothing. Later forms may overwrite earlier ones.
        std::copy_n(form.begin(), std::min(form.size(), length - at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at));
      }

      // Must come after the forms are put in: the model and the scan under test have to see the
      // same bytes.
      Collect expected(InFull);
      MatchingOnly model(query, expected);
      ScanAll(image, query.kinds, whole, model);

      // The image in blocks of random sizes, each with its lookahead.
      Collect actual(InFull);
      for (std::size_t first = 0; first < length;) {
        // From 1 to 70 positions or from 1 to 20000, about equally often: the small blocks put
        // many edges among the forms, the large ones give long runs. At least one position is
        // tested, so the loop moves on.
        const std::size_t tested =
            std::min<std::size_t>(length - first, 1 + random() % (random() % 2 ? 70 : 20000));
        const std::size_t size = std::min(length - first, tested + kLookahead);
        ScanForAddress(image, query, Block{bytes.data() + first, first, tested, size}, actual);
        first += tested;
      }
      ASSERT_EQ(actual.found, expected.found)
          << "round " << round << " length " << length << " query " << Hex(query.address)
          << " kinds " << query.kinds;
    }
  }
}

// A file in memory that fails, when asked, from a given position on.
class FakeFile : public ByteSource {
 public:
  // With the default no range can go past failFrom, so no read or view fails.
  explicit FakeFile(std::vector<std::uint8_t> bytes, std::uint64_t failFrom = ~0ull)
      : bytes_(std::move(bytes)), failFrom_(failFrom) {}
  bool ReadAt(std::uint64_t position, void* dest, std::size_t count, std::size_t& got) override {
    // A read that skipped or went back would break a source that can only be read forward, such as
    // a pipe. The check rests after a view, which does not move a read position.
    if (next_ != kAnywhere) {
      EXPECT_EQ(position, next_) << "reads follow one another";
    }
    EXPECT_GT(count, 0u);
    // Fails when the range goes past failFrom, even if its first bytes lie before it; a range that
    // ends exactly there succeeds. A failure sets no count and is not added to reads.
    if (position + count > failFrom_) return false;
    // Coming to the end of the file is no failure: the call returns true with fewer bytes than
    // asked, or with 0 at the end itself.
    got = Available(position, count);
    std::memcpy(dest, bytes_.data() + position, got);
    next_ = position + got;
    ++reads;
    return true;
  }
  // Every viewEvery-th call, from the first, gives a view; none when 0.
  bool ViewAt(std::uint64_t position, std::size_t count, const std::uint8_t*& view,
              std::size_t& got) override {
    // A null view with true means that there is no view this time and the scan should read
    // instead; false means that the source failed.
    view = nullptr;
    got = 0;
    // With 2, the first and third calls give a view and the second does not, so the scan has to
    // change between views and reads within one image.
    if (viewEvery == 0 || viewCalls_++ % viewEvery != 0) return true;
    if (position + count > failFrom_) return false;
    got = Available(position, count);
    // Held to the end of the file, so that a position past it gives a pointer just after the last
    // byte, along with a count of 0.
    view = bytes_.data() + std::min<std::uint64_t>(position, bytes_.size());
    next_ = kAnywhere;  // a read after a view starts where the scan goes on
    ++views;
    return true;
  }
  int reads = 0;
  int views = 0;
  int viewEvery = 0;
  // Reads are expected from 0 otherwise; an image after a header begins further on, so such a test
  // must call this before the scan.
  void StartAt(std::uint64_t position) { next_ = position; }

 private:
  static constexpr std::uint64_t kAnywhere = ~0ull;
  std::size_t Available(std::uint64_t position, std::size_t count) const {
    return position >= bytes_.size() ? 0 : std::min<std::size_t>(count, bytes_.size() - position);
  }
  std::vector<std::uint8_t> bytes_;
  std::uint64_t failFrom_;
  std::uint64_t next_ = 0;
  int viewCalls_ = 0;
};

// An image of two and a half blocks after a header of 20h bytes, in a
// segment 0 whose offsets at the blocks' edges are 0000h.
constexpr std::size_t kHeader = 0x20;
// 655360 bytes, in blocks that test 262144, 262144 and 131072 positions: two inner edges and a
// last block that is not full.
constexpr std::size_t kImageLength = 2 * kScanBlockBytes + kScanBlockBytes / 2;
// No segment, so the offset alone decides, and the form put at either edge matches whatever its
// home segment. 0010h is near enough to the edges' 0000h for a short jump from either side.
constexpr Query kTo0010 = {kAllKinds, {false, 0, 0x0010}};

// The form of a kind at position p that leads to 0010h; a jcc 0F 8x.
std::vector<std::uint8_t> FormTo0010(Kind kind, std::size_t p) {
  // Cutting the position to 16 bits gives its offset because these images start at offset 0. The
  // variant 5 is odd, so a jcc comes out as 0F 85 with a word.
  return FormTo(kind, static_cast<std::uint16_t>(p), kTo0010.address, 5);
}

// What ScanForAddress finds in one block of the image's first length bytes.
std::vector<std::string> InOneBlock(const std::vector<std::uint8_t>& file, std::size_t length,
                                    const Query& query) {
  // Copies the image out from behind the header, so that positions count from the image's first
  // byte, as they do in what the scan from a source reports.
  const std::vector<std::uint8_t> image(
      file.begin() + kHeader, file.begin() + static_cast<std::ptrdiff_t>(kHeader + length));
  Collect found(InFull);
  ScanForAddress(Mz(length, {0}), query, AllOf(image), found);
  return found.found;
}

Image MzAfterHeader() {
  Image image = Mz(kImageLength, {0});
  // Where the image begins in the file; the positions reported do not include it.
  image.start = kHeader;
  return image;
}

TEST(ScanImage, NoFormIsLostAtTheEdgesOfTheBlocks) {
  const Kind kinds[] = {Kind::Dw, Kind::Call, Kind::Jcc, Kind::Short, Kind::Callf};
  for (const Kind kind : kinds) {
    // From wholly before an edge to within the next block's first kLookahead
    // bytes, which the block before it holds as well.
    const auto length = static_cast<std::ptrdiff_t>(FormTo0010(kind, 0).size());
    // For a callf, five bytes long, the shift runs from -5, where its last byte is just before the
    // edge, to 3, where its first byte is the last one of the earlier block's lookahead. Found
    // there by both blocks, it would appear twice.
    for (std::ptrdiff_t shift = -length; shift < static_cast<std::ptrdiff_t>(kLookahead); ++shift) {
      SCOPED_TRACE(std::string(KindName(kind)) + " at the edge " + std::to_string(shift));
      std::vector<std::uint8_t> file(kHeader + kImageLength, 0x90);
      std::ptrdiff_t forms = 0;
      for (std::size_t edge = kScanBlockBytes; edge < kImageLength; edge += kScanBlockBytes) {
        // A negative shift becomes a huge unsigned number, but the sum wraps back: 40000h with a
        // shift of -5 gives 3FFFBh.
        const std::size_t at = edge + static_cast<std::size_t>(shift);
        const std::vector<std::uint8_t> form = FormTo0010(kind, at);
        std::copy(form.begin(), form.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(kHeader + at));
        ++forms;
      }
      const std::vector<std::string> expected = InOneBlock(file, kImageLength, kTo0010);
      // The kind as Brief writes it, between blanks.
      std::string name(1, ' ');
      name.append(KindName(kind)).push_back(' ');
      // Makes sure that the expectation itself holds both forms, so that two equally empty lists
      // cannot pass. The blanks around the name keep "call" from also counting "callf".
      EXPECT_EQ(
          std::count_if(expected.begin(), expected.end(),
                        [&](const std::string& r) { return r.find(name) != std::string::npos; }),
          forms);
      // Read, viewed, and viewed and read in turn: three blocks each time.
      for (const int viewEvery : {0, 1, 2}) {
        SCOPED_TRACE("a view every " + std::to_string(viewEvery));
        FakeFile source(file);
        source.viewEvery = viewEvery;
        source.StartAt(kHeader);
        Collect found(InFull);
        EXPECT_TRUE(ScanImageForAddress(source, MzAfterHeader(), kTo0010, found));
        EXPECT_EQ(found.found, expected);
        // One request for each block and none after the last, since the image's length is known.
        // Viewing every second time gives views for the first and third blocks and a read for the
        // second.
        EXPECT_EQ(source.reads + source.views, 3);
        EXPECT_EQ(source.views, viewEvery == 0 ? 0 : viewEvery == 1 ? 3 : 2);
      }
    }
  }
}

TEST(ScanImage, PipesShortFilesAndFailedReads) {
  std::vector<std::uint8_t> file(kHeader + kImageLength, 0x90);
  for (std::size_t edge = kScanBlockBytes; edge < kImageLength; edge += kScanBlockBytes) {
    // Two of the callf's five bytes lie before the edge and three after it, so it is whole only
    // with the lookahead.
    const std::vector<std::uint8_t> form = FormTo0010(Kind::Callf, edge - 2);
    std::copy(form.begin(), form.end(),
              file.begin() + static_cast<std::ptrdiff_t>(kHeader + edge - 2));
  }
  const std::vector<std::string> everything = InOneBlock(file, kImageLength, kTo0010);
  // With fewer, the comparisons below could hold without a form at each edge being found.
  ASSERT_GE(everything.size(), 2u);
  {
    SCOPED_TRACE("length unknown: the image ends where a read comes short");
    FakeFile source(file);
    source.StartAt(kHeader);
    Image pipe;
    pipe.start = kHeader;
    pipe.length = kUnknownSize;
    // Gives each position the same offset as the MZ image with segment 0 does, so that the query,
    // which has no segment, must find as many references in both.
    pipe.flatOffset = 0;
    Collect found, expected;
    EXPECT_TRUE(ScanImageForAddress(source, pipe, kTo0010, found));
    const std::vector<std::uint8_t> image(file.begin() + kHeader, file.end());
    ScanForAddress(Flat(image.size(), 0), kTo0010, AllOf(image), expected);
    EXPECT_EQ(found.found, expected.found);
    EXPECT_EQ(found.found.size(), everything.size());
  }
  for (const int viewEvery : {0, 1}) {
    SCOPED_TRACE("the file ends before the image that its header gives; a view every " +
                 std::to_string(viewEvery));
    // Two bytes after the edge are one too few for the callf that begins two before it. The scan
    // must drop that callf, take the file's end for the image's, and still return true.
    const std::size_t cut = kScanBlockBytes + 2;
    FakeFile source(std::vector<std::uint8_t>(
        file.begin(), file.begin() + static_cast<std::ptrdiff_t>(kHeader + cut)));
    source.viewEvery = viewEvery;
    source.StartAt(kHeader);
    Collect found(InFull);
    EXPECT_TRUE(ScanImageForAddress(source, MzAfterHeader(), kTo0010, found));
    EXPECT_EQ(found.found, InOneBlock(file, cut, kTo0010));
  }
  for (const int viewEvery : {0, 1}) {
    SCOPED_TRACE("a read or view fails in the second block; a view every " +
                 std::to_string(viewEvery));
    // The first block with its lookahead ends 4 bytes past the edge, well before the failure at
    // 100, so it is scanned in full; the request for the second block goes past that point.
    FakeFile source(file, kHeader + kScanBlockBytes + 100);
    source.viewEvery = viewEvery;
    source.StartAt(kHeader);
    Collect found(InFull);
    EXPECT_FALSE(ScanImageForAddress(source, MzAfterHeader(), kTo0010, found));
    // The first block's, and no more.
    std::vector<std::string> firstBlock;
    // stoull stops at the first blank and so reads the position. The callf across the edge belongs
    // to the first block, because its first byte is there, and must have been handed over before
    // the failure.
    for (const std::string& reference : everything)
      if (std::stoull(reference) < kScanBlockBytes) firstBlock.push_back(reference);
    EXPECT_EQ(found.found, firstBlock);
  }
  {
    SCOPED_TRACE("every reference");
    FakeFile source(file);
    source.StartAt(kHeader);
    Collect found(InFull), expected(InFull);
    EXPECT_TRUE(ScanImageAll(source, MzAfterHeader(), kCodeKinds, found));
    const std::vector<std::uint8_t> image(file.begin() + kHeader, file.end());
    ScanAll(Mz(kImageLength, {0}), kCodeKinds, AllOf(image), expected);
    EXPECT_EQ(found.found, expected.found);
    EXPECT_GE(found.found.size(), 2u);

    // Even the first request goes past this point, so the scan must return false with nothing
    // handed to the sink.
    FakeFile failing(file, kHeader + 1);
    failing.StartAt(kHeader);
    Collect none;
    EXPECT_FALSE(ScanImageAll(failing, MzAfterHeader(), kCodeKinds, none));
    EXPECT_TRUE(none.found.empty());
  }
}

}  // namespace
}  // namespace loxa
