/*
 * Checks the target map against hand-worked expectations and against a simple grouping by an
 * ordered map. A test builds small images from patched or random bytes and runs BuildMap, which
 * counts the references and then hands each target to a collecting visitor. Describe turns the
 * result into one line of text per target, so a wrong place, count, kind or order shows up as a
 * text difference. Other tests make reads fail, change the bytes between the two scans, or give
 * lengths at the limits, and look at the status returned. The last ones check HoldImage by itself.
 */
#include "search/target_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "search/address_text_for_tests.h"
#include "search/memory_file_for_tests.h"

namespace loxa {
namespace {

using testing::Hex;
using testing::MemoryFile;

// A target as the visitor saw it, its pieces joined.
struct CollectedTarget {
  std::size_t index = 0;
  std::uint32_t place = 0;
  // Taken from the summary, not from the number of positions collected. Describe prints both, so a
  // count that disagrees with the referrers handed over changes the text.
  std::uint32_t count = 0;
  std::array<std::uint32_t, kKindCount> kinds = {};
  std::vector<std::uint64_t> positions;
  std::vector<Kind> referrerKinds;
  bool operator==(const CollectedTarget&) const = default;
};

// Collects what it is handed, and notes a piece out of turn.
class CollectingVisitor : public TargetVisitor {
 public:
  void Begin(const TargetSummary& target) override {
    // A target still open here means that the previous one never got its End.
    if (open_) outOfTurn = true;
    open_ = true;
    targets.push_back(
        CollectedTarget{target.index, target.place, target.count, target.kinds, {}, {}});
  }
  void Referrers(std::span<const Referrer> referrers) override {
    if (!open_) {
      // Without the return, a piece that comes before the first Begin would call back() on an
      // empty vector.
      outOfTurn = true;
      return;
    }
    for (const Referrer& r : referrers) {
      // Pieces are appended to the latest target, so one whose referrers come in several pieces
      // reads the same as one handed over whole.
      targets.back().positions.push_back(r.position());
      targets.back().referrerKinds.push_back(r.kind());
    }
  }
  void End() override {
    if (!open_) outOfTurn = true;
    open_ = false;
  }

  std::vector<CollectedTarget> targets;
  // Never reset once set, so a single check after the run covers the whole sequence of calls.
  bool outOfTurn = false;

 private:
  bool open_ = false;
};

using loxa::testing::Bytes;
using loxa::testing::Patch;

// With the default offset, position 0 has offset 100h and position 3Fh has offset 13Fh.
Image Flat(std::uint64_t length, std::uint16_t offset = 0x100) {
  Image image;
  image.length = length;
  image.flatOffset = offset;
  return image;
}

// Segments are paragraph numbers, so segment 10h begins at linear address 100h. A relocation names
// the place of a segment word, not of its instruction: the far call at 10h has its segment word at
// 13h.
Image Mz(std::uint64_t length, std::vector<std::uint16_t> segments,
         std::vector<std::uint32_t> relocations = {}) {
  Image image;
  image.mz = true;
  image.length = length;
  image.segments = std::move(segments);
  image.relocations = std::move(relocations);
  return image;
}

// "ADDRESS COUNT kind=N... | POSITION kind, ..." for each target.
std::string Describe(const TargetSpace& space, const std::vector<CollectedTarget>& targets) {
  std::string out;
  for (const CollectedTarget& t : targets) {
    out += Hex(space.AddressOfPlace(t.place));
    out += ' ';
    out += std::to_string(t.count);
    // The counts come in the order of the Kind values whatever order the referrers have, and kinds
    // with no reference are left out.
    for (int k = 0; k < kKindCount; ++k) {
      if (!t.kinds[k]) continue;
      out += ' ';
      out += KindName(Kind(k));
      out += '=';
      out += std::to_string(t.kinds[k]);
    }
    out += " |";
    for (std::size_t i = 0; i < t.positions.size(); ++i) {
      // Room enough for any position: at most 16 hex digits, two spaces and the terminating zero
      // make 19 characters.
      char position[24];
      std::snprintf(position, sizeof position, " %llX ", (unsigned long long)t.positions[i]);
      out += position;
      out += KindName(t.referrerKinds[i]);
    }
    out += "\n";
  }
  return out;
}

// The text is what the tests compare; the targets stay available for what the text leaves out,
// such as the index.
struct Collected {
  std::vector<CollectedTarget> targets;
  std::string text;
  GroupStatus status = GroupStatus::Ok;
};

// The map of an image, from memory when whole, else read from the source.
Collected Map(const Image& image, const std::vector<std::uint8_t>& bytes, const MapOptions& options,
              std::size_t budget = kReferrerBudget, bool whole = true) {
  MemoryFile source(bytes);
  HeldImage held;
  // When the image is not to be held whole, one byte is kept and whole is false, so the scans have
  // to go to the source even though the image is small.
  held.Keep(whole ? bytes : std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1));
  held.whole = whole;
  Grouping grouping(source, image, held, budget);
  CollectingVisitor visitor;
  Collected collected;
  collected.status = BuildMap(grouping, options, visitor);
  // Checked here so that each map built through this helper also tests the order of Begin,
  // Referrers and End.
  EXPECT_FALSE(visitor.outOfTurn);
  collected.targets = visitor.targets;
  collected.text = Describe(grouping.space(), visitor.targets);
  return collected;
}

// An opcode and its word, low byte first. For a near call the word is relative to the next
// instruction and wraps at 16 bits: at position 0 of an image at offset 100h, FFFCh gives 103h +
// FFFCh = 00FFh, one below the first offset.
std::vector<std::uint8_t> Le(std::uint8_t op, std::uint16_t word) {
  return {op, static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
}
// The offset comes before the segment, so the segment word lies 3 bytes after the opcode. That is
// the place a relocation must name for the reference to count in an MZ image.
std::vector<std::uint8_t> Far(std::uint8_t op, std::uint16_t segment, std::uint16_t offset) {
  return {op, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
          static_cast<std::uint8_t>(segment), static_cast<std::uint8_t>(segment >> 8)};
}

// Each case compares the whole text, so an extra target fails it as surely as a missing one. The
// few references fit in the default budget, so this goes through the kept and sorted references;
// the small budgets of the next test reach the table.
TEST(TargetMap, WhatLiesInsideAndHowTargetsAreGrouped) {
  struct Case {
    const char* what;
    Image image;
    // Must equal the image's own length: the bytes are made from this one, while the bounds of the
    // targets come from the image.
    std::size_t length;
    std::vector<Patch> patches;
    MapOptions options;
    std::string expected;
  };
  // Two of the sums: under segment 10h the call at 150h has offset 50h, and 53h + FFB2h wraps to
  // 0005h, which is linear 105h like the other two. In the image at FFF0h the target 0010h is
  // inside, since 0010h - FFF0h wraps to 20h, below the length 40h; FFEFh gives FFFFh and is
  // outside.
  const Case cases[] = {
      {"one linear address under two segments is one target, named by its home",
       Mz(0x200, {0, 0x10}),
       0x200,
       // 0000:0010 calls 0000:0105; 0000:0030 jumps there; 0010:0050 calls
       // 0010:0005.
       {{0x10, Le(0xE8, 0x00F2)}, {0x30, Le(0xE9, 0x00D2)}, {0x150, Le(0xE8, 0xFFB2)}},
       {},
       "0010:0005 3 call=2 jmp=1 | 10 call 30 jmp 150 call\n"},
      {"flat: the first and the last offset that a position has, not one either side",
       Flat(0x40),
       0x40,
       {{0, Le(0xE8, 0xFFFC)}, {3, Le(0xE8, 0xFFFA)}, {6, Le(0xE8, 0x0036)}, {9, Le(0xE8, 0x0034)}},
       {},
       "0100 1 call=1 | 3 call\n013F 1 call=1 | 6 call\n"},
      {"flat: offsets wrap past FFFF, and the places keep the order of offsets",
       Flat(0x40, 0xFFF0),
       0x40,
       // At FFF0 a call to 0010, at FFF3 one to FFEF, at 0000 a short jump
       // to FFF0.
       {{0, Le(0xE8, 0x001D)}, {3, Le(0xE8, 0xFFF9)}, {0x10, {0xEB, 0xEE}}},
       {},
       "0010 1 call=1 | 0 call\nFFF0 1 short=1 | 10 short\n"},
      {"flat: an image of 64 KiB or more has every offset",
       Flat(0x10010),
       0x10010,
       {{0, Le(0xE8, 0x6FFD)}, {0x10000, Le(0xE8, 0x6FFD)}},
       {},
       "7100 2 call=2 | 0 call 10000 call\n"},
      {"flat: far kinds are left out",
       Flat(0x40),
       0x40,
       {{0, Far(0x9A, 0, 0x110)}, {8, Far(0xEA, 0, 0x110)}},
       {.kinds = kAllKinds & ~KindBit(Kind::Unk) & ~KindBit(Kind::Dw)},
       ""},
      {"MZ: a far kind counts only when its segment word is relocated, and inside",
       Mz(0x100, {0, 8}, {0x13, 0x33}),
       0x100,
       // Relocated: callf 0008:0004 at 10, jmpf 0100:0000 at 30 (outside);
       // not relocated: callf 0008:0006 at 20.
       {{0x10, Far(0x9A, 8, 4)}, {0x20, Far(0x9A, 8, 6)}, {0x30, Far(0xEA, 0x100, 0)}},
       {},
       "0008:0004 1 callf=1 | 10 callf\n"},
      {"MZ: dw has no segment and is left out; flat: dw counts",
       Mz(0x40, {0}),
       0x40,
       {{0, Le(0xE8, 0x0002)}},
       {.kinds = KindBit(Kind::Dw) | KindBit(Kind::Call)},
       "0000:0005 1 call=1 | 0 call\n"},
      {"MZ: past the load module is outside",
       Mz(0x40, {0}),
       0x40,
       {{0, Le(0xE8, 0x003D)}, {3, Le(0xE8, 0x0039)}},
       {},
       "0000:003F 1 call=1 | 3 call\n"},
      {"--min-refs keeps the targets with at least that many",
       Flat(0x40),
       0x40,
       {{0, {0xEB, 0x10}}, {4, {0x74, 0x0C}}, {8, {0xE2, 0x20}}},
       {.minRefs = 2},
       "0112 2 short=1 jcc=1 | 0 short 4 jcc\n"},
      {"targets in the order of places, referrers in the order of positions",
       Flat(0x40),
       0x40,
       {{0, {0x75, 0x1E}}, {4, {0xEB, 0x00}}, {8, {0x7C, 0xFC}}, {0x10, {0xE3, 0x0E}}},
       {},
       "0106 2 short=1 jcc=1 | 4 short 8 jcc\n0120 2 jcc=1 loop=1 | 0 jcc 10 loop\n"},
  };
  for (const Case& c : cases) {
    Collected collected = Map(c.image, Bytes(c.length, c.patches), c.options);
    EXPECT_EQ(collected.status, GroupStatus::Ok) << c.what;
    EXPECT_EQ(collected.text, c.expected) << c.what;
  }
}

// Every reference inside the image, grouped the plain way.
std::string PlainMap(const Image& image, const std::vector<std::uint8_t>& bytes, KindSet kinds,
                     std::uint32_t minRefs) {
  // Uses the same PlaceOf as the code under test, so the comparison checks the counting, sorting
  // and placing, not the rules of what lies inside; those are left to the cases above. The ordered
  // map yields the places in ascending order.
  struct Plain : ReferenceSink {
    explicit Plain(const Image& image) : space(image) {}
    void Found(const Reference& reference) override {
      std::uint32_t place;
      if (space.PlaceOf(reference, place)) byPlace[place].push_back(reference);
    }
    TargetSpace space;
    std::map<std::uint32_t, std::vector<Reference>> byPlace;
  } plain(image);
  // The whole image goes in as one block, so no reference can be split between two blocks here.
  // The index of each target stays 0, which does no harm because Describe does not print it.
  ScanAll(image, kinds, Block{bytes.data(), 0, bytes.size(), bytes.size()}, plain);
  std::vector<CollectedTarget> targets;
  for (const auto& [place, references] : plain.byPlace) {
    if (references.size() < minRefs) continue;
    CollectedTarget t;
    t.place = place;
    t.count = static_cast<std::uint32_t>(references.size());
    for (const Reference& r : references) {
      ++t.kinds[static_cast<int>(r.kind)];
      t.positions.push_back(r.position);
      t.referrerKinds.push_back(r.kind);
    }
    targets.push_back(t);
  }
  return Describe(plain.space, targets);
}

TEST(TargetMap, EveryBudgetAndEitherSourceGiveThePlainGrouping) {
  // Bytes rich in opcodes of the code kinds, so that places gather many
  // referrers and some of them more than a small budget holds.
  std::mt19937 random(16);
  // Elements of one byte, so that sizeof below is also their number. The generator has a fixed
  // seed, which gives the same bytes on each run.
  const std::uint8_t common[] = {0xE8, 0xE9, 0xEB, 0x74, 0x0F, 0x85, 0xE2, 0x9A, 0xEA, 0x00, 0xFF};
  std::vector<std::uint8_t> bytes(0x600);
  for (std::uint8_t& b : bytes)
    b = random() % 2 ? common[random() % sizeof common] : static_cast<std::uint8_t>(random());
  // And eight calls to position 300h.
  for (std::size_t r = 0x200; r < 0x218; r += 3) {
    // The word is the distance from the end of the call: at 200h it is 300h - 203h = FDh, and at
    // 215h it is E8h. The calls follow each other without overlap, so all eight reach position
    // 300h.
    const std::vector<std::uint8_t> call = Le(0xE8, static_cast<std::uint16_t>(0x300 - (r + 3)));
    std::copy(call.begin(), call.end(), bytes.begin() + static_cast<std::ptrdiff_t>(r));
  }
  std::vector<std::uint32_t> relocations;
  // Starts at 3, the first place where the segment word of a far instruction can lie, its opcode
  // being at 0. The step leaves most places without a relocation, so far references of both sorts
  // can turn up.
  for (std::uint32_t r = 3; r < bytes.size(); r += 37) relocations.push_back(r);
  const Image images[] = {Flat(bytes.size()), Flat(bytes.size(), 0xF000),
                          Mz(bytes.size(), {0, 0x10, 0x28, 0x50}, relocations)};
  // With dw, every kind is scanned the same way; without, a flat image's
  // references come from the scan of its code as kept words.
  for (const Image& image : images) {
    constexpr KindSet kWithDw = kCodeKinds | KindBit(Kind::Dw);
    const std::pair<KindSet, std::uint32_t> runs[] = {
        {kWithDw, 1}, {kWithDw, 3}, {kCodeKinds, 1}, {kCodeKinds, 3}};
    for (const auto& [kinds, minRefs] : runs) {
      const MapOptions options{kinds, minRefs};
      const std::string plain = PlainMap(image, bytes, options.kinds, minRefs);
      // Two empty maps would compare equal and prove nothing.
      ASSERT_FALSE(plain.empty());
      // Budgets of 1 and 3 are less than the eight calls to position 300h, so these runs must use
      // the table and hand that place over in pieces.
      for (const std::size_t budget :
           {std::size_t{1}, std::size_t{3}, std::size_t{100}, kReferrerBudget})
        for (const bool whole : {true, false}) {
          const Collected collected = Map(image, bytes, options, budget, whole);
          EXPECT_EQ(collected.text, plain)
              << "mz " << image.mz << " offset " << image.flatOffset << " kinds " << kinds
              << " budget " << budget << " whole " << whole;
          std::uint32_t most = 0;
          for (std::size_t i = 0; i < collected.targets.size(); ++i) {
            // The index counts the targets handed over, not the places, so it has no gaps even
            // when minRefs drops some of them.
            EXPECT_EQ(collected.targets[i].index, i);
            most = std::max(most, collected.targets[i].count);
          }
          // Some place comes in pieces under the small budgets.
          EXPECT_GT(most, 3u);
        }
    }
  }
}

TEST(TargetMap, AFailedReadIsReported) {
  const std::vector<std::uint8_t> bytes = Bytes(0x1000, {{0x10, Le(0xE8, 0)}, {0x20, Le(0xE8, 0)}});
  const Image image = Flat(bytes.size());
  HeldImage held;  // not held: each scan reads the source
  MemoryFile counted(bytes);
  // A trial run with no failure, to learn how many reads the scan of Count takes. Only Count is
  // called, so no read of Emit is included, and the next read after that number is the first of
  // the scan that places.
  Grouping counting(counted, image, held);
  ASSERT_EQ(counting.Count(kCodeKinds), GroupStatus::Ok);
  // A read of the scan that counts fails, then one of the scan that places,
  // which a budget of one referrer makes.
  for (const int failing : {1, counted.Reads() + 1}) {
    MemoryFile source(bytes, failing);
    Grouping grouping(source, image, held, 1);
    CollectingVisitor visitor;
    EXPECT_EQ(BuildMap(grouping, {}, visitor), GroupStatus::ReadFailed) << failing;
    // Holds for the later failure too: no target may be begun before the scan that places its
    // referrers has succeeded.
    EXPECT_TRUE(visitor.targets.empty()) << failing;
  }
}

TEST(TargetMap, AFileThatChangesBetweenItsScansIsChangedNotMisread) {
  // Calls at 10h and 20h to 0 (place 100h), at 30h to 40h; counted, then
  // scanned again under a budget of one referrer (so a place at a time)
  // after an edit of the file.
  const std::vector<std::uint8_t> bytes =
      Bytes(0x80, {{0x10, Le(0xE8, 0xFFED)}, {0x20, Le(0xE8, 0xFFDD)}, {0x30, Le(0xE8, 0x000D)}});
  struct Edit {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  // Each edit contradicts the table in another way: place 100h gets three references where two
  // were counted, place 163h gets one where none was, and place 100h gets one where two were.
  const Edit edits[] = {
      {"one more call to a counted place", 0x50, Le(0xE8, 0xFFAD)},
      {"a call to a place that was not counted", 0x50, Le(0xE8, 0x0010)},
      {"one call fewer", 0x20, {0x90, 0x90, 0x90}},
  };
  for (const Edit& edit : edits) {
    std::vector<std::uint8_t> edited = bytes;
    std::copy(edit.bytes.begin(), edit.bytes.end(),
              edited.begin() + static_cast<std::ptrdiff_t>(edit.at));
    // The source reads the bytes before the edit for the count's scan, after it
    // for the rest: a file written to while it is read.
    class EditedFile : public ByteSource {
     public:
      // Keeps references only, so both vectors must outlive the source; they are declared before
      // it.
      EditedFile(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after)
          : before_(before), after_(after) {}
      bool ReadAt(std::uint64_t position, void* dest, std::size_t count,
                  std::size_t& got) override {
        // Only the first call sees the old bytes, so the test relies on the scan of Count taking
        // the 80h bytes in one read.
        const std::vector<std::uint8_t>& now = reads_++ == 0 ? before_ : after_;
        // The comparison comes first because size() - position is unsigned and would wrap for a
        // position past the end.
        got = position >= now.size() ? 0 : std::min<std::size_t>(count, now.size() - position);
        std::memcpy(dest, now.data() + position, got);
        return true;
      }

     private:
      const std::vector<std::uint8_t>& before_;
      const std::vector<std::uint8_t>& after_;
      int reads_ = 0;
    } source(bytes, edited);
    const Image image = Flat(bytes.size());
    const HeldImage held;  // not held: each scan reads the source
    Grouping grouping(source, image, held, 1);
    CollectingVisitor visitor;
    EXPECT_EQ(BuildMap(grouping, {}, visitor), GroupStatus::Changed) << edit.what;
  }
}

// Positions are kept in 40 bits: an image that has more is refused before
// its scan, not listed with positions cut short.
TEST(TargetMap, AnImageOfATebibyteIsRefused) {
  // The source has 16 bytes whatever length the image claims, since the refusal depends on the
  // length alone. One position below the limit the scan does run, and its outcome is left open
  // except that it must not be TooLarge.
  MemoryFile source(std::vector<std::uint8_t>(16, 0xE8));
  const HeldImage held;
  for (const std::uint64_t length : {Referrer::kMostPositions - 1, Referrer::kMostPositions}) {
    const Image image = Flat(length);
    Grouping grouping(source, image, held);
    EXPECT_EQ(grouping.Count(kCodeKinds) == GroupStatus::TooLarge,
              length == Referrer::kMostPositions)
        << length;
  }
}

TEST(HoldImage, WholeImagesAndPipes) {
  struct Case {
    const char* what;
    // Counted from the start of the file. The image's length is what remains after start: 5000 -
    // 512 = 4488.
    std::uint64_t fileBytes;
    std::uint64_t start;
    bool pipe;
    HoldStatus status;
    std::uint64_t length;  // the image's length after
    bool whole;
  };
  const Case cases[] = {
      {"a file is held whole", 5000, 0, false, HoldStatus::Ok, 5000, true},
      {"an MZ load module from its start", 5000, 512, false, HoldStatus::Ok, 4488, true},
      {"a larger file: its first bytes", kHeldBytes + 100, 0, false, HoldStatus::Ok,
       kHeldBytes + 100, false},
      {"a pipe: its length becomes known", 5000, 0, true, HoldStatus::Ok, 5000, true},
      {"a pipe of exactly what is held", kHeldBytes, 0, true, HoldStatus::Ok, kHeldBytes, true},
      {"a pipe longer than what is held", kHeldBytes + 1, 0, true, HoldStatus::TooLarge, 0, false},
  };
  for (const Case& c : cases) {
    MemoryFile source(std::vector<std::uint8_t>(c.fileBytes, 7));
    // A pipe's image begins with an unknown length, so the length checked below can only come from
    // HoldImage.
    Image image = Flat(c.pipe ? kUnknownSize : c.fileBytes - c.start);
    image.start = c.start;
    HeldImage held;
    EXPECT_EQ(HoldImage(source, image, held), c.status) << c.what;
    // After a refusal nothing more is compared, so the length and whole of that row have no
    // meaning.
    if (c.status != HoldStatus::Ok) continue;
    EXPECT_EQ(image.length, c.length) << c.what;
    EXPECT_EQ(held.whole, c.whole) << c.what;
    EXPECT_EQ(held.bytes.size(), std::min<std::uint64_t>(c.length, kHeldBytes)) << c.what;
  }
  MemoryFile failing(std::vector<std::uint8_t>(100), 1);
  Image image = Flat(100);
  HeldImage held;
  EXPECT_EQ(HoldImage(failing, image, held), HoldStatus::ReadFailed);
  // A source that gives views: a whole image is its view, read once; the
  // first bytes of a larger one are a copy.
  for (const std::uint64_t size : {std::uint64_t{5000}, std::uint64_t{kHeldBytes + 100}}) {
    MemoryFile viewing(std::vector<std::uint8_t>(size, 7));
    viewing.GiveViews();
    Image viewed = Flat(size - 16);
    viewed.start = 16;
    HeldImage inView;
    ASSERT_EQ(HoldImage(viewing, viewed, inView), HoldStatus::Ok);
    // Stands in for the real condition, size - 16 <= kHeldBytes, and agrees with it for these two
    // sizes: the larger image has kHeldBytes + 84 bytes.
    const bool whole = size < kHeldBytes;
    EXPECT_EQ(inView.whole, whole);
    // Equal addresses show that the bytes are the source's own, from the image's start at 16. For
    // the larger image they must differ, which shows a copy.
    EXPECT_EQ(inView.bytes.data() == viewing.Data() + 16, whole) << size;
    EXPECT_EQ(inView.bytes.size(), std::min<std::uint64_t>(size - 16, kHeldBytes));
    if (whole) {
      EXPECT_EQ(viewing.Reads(), 1);
    }
  }
}

}  // namespace
}  // namespace loxa
