/*
 * Checks the evidence, the score, the ranking and the call edges of routine entries on small
 * images assembled by hand. Evidence and score are tested alone first, then together through a
 * Grouping, and last the edges between given places. Within a case the image, the held bytes and
 * the byte source describe the same bytes, so a position means the same in all of them. Results
 * are compared as text where possible, which lets a failure name the evidence instead of printing
 * a bit mask.
 */
#include "search/entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/memory_file_for_tests.h"

namespace loxa {
namespace {

using testing::MemoryFile;

// The names of the evidence bits, in the order of the bits.
std::string Names(std::uint8_t evidence) {
  std::string names;
  // The comma goes in only once a name is there, so no evidence gives an empty string, and
  // kAfterReturn with kPrologue gives "ret,prologue".
  for (int b = 0; b < kEvidenceCount; ++b)
    if (evidence & (1 << b)) names += std::string(names.empty() ? "" : ",") + EvidenceName(1 << b);
  return names;
}

// Takes the complete image and sets whole to match, so no expectation here rests on bytes that are
// not held.
HeldImage Held(std::vector<std::uint8_t> bytes) {
  HeldImage held;
  held.Keep(std::move(bytes));
  held.whole = true;
  return held;
}

TEST(Entries, EvidenceOfWhatStandsAtAndBefore) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> before, at;  // the bytes before the position, and from it on
    std::string evidence;
  };
  // Limits come in pairs: C3h and three bytes of padding still count as a return, four do not. In
  // the prologue cases the single 90h in front keeps the place from being the image's first byte,
  // and padding that reaches back to the start without a stop earns nothing. A conditional jump
  // can fall through into the place, so it is no stop.
  const Case cases[] = {
      {"nothing", {0x90, 0x90, 0x90, 0x90}, {0x90, 0x90, 0x90}, ""},
      {"near return", {0x90, 0xC3}, {0x90}, "ret"},
      {"far return", {0x90, 0xCB}, {0x90}, "ret"},
      {"near return of a word", {0x90, 0xC2, 0x04, 0x00}, {0x90}, "ret"},
      {"far return of a word", {0xCA, 0x02, 0x00}, {0x90}, "ret"},
      {"return, then 3 bytes of padding", {0xC3, 0x00, 0x90, 0x00}, {0x90}, "ret"},
      {"return of a word, then padding", {0xC2, 0x02, 0x00, 0x90}, {0x90}, "ret"},
      {"return, then 4 bytes of padding", {0xC3, 0x00, 0x00, 0x00, 0x00}, {0x90}, ""},
      {"return, then a byte that is not padding", {0xC3, 0x01}, {0x90}, ""},
      {"short jump", {0x90, 0xEB, 0x02}, {0x90}, "jmp"},
      {"near jump", {0xE9, 0x10, 0x01}, {0x90}, "jmp"},
      {"far jump, then padding", {0xEA, 0x00, 0x00, 0x10, 0x01, 0x90}, {0x90}, "jmp"},
      {"conditional jump", {0x90, 0x74, 0x02}, {0x90}, ""},
      {"int 20h", {0x90, 0xCD, 0x20}, {0x90}, "exit"},
      {"mov ah,4Ch; int 21h", {0xB4, 0x4C, 0xCD, 0x21}, {0x90}, "exit"},
      {"mov ax,4C01h; int 21h", {0xB8, 0x01, 0x4C, 0xCD, 0x21}, {0x90}, "exit"},
      {"int 21h after another function", {0xB4, 0x09, 0xCD, 0x21}, {0x90}, ""},
      {"push bp; mov bp,sp (8Bh ECh)", {0x90}, {0x55, 0x8B, 0xEC}, "prologue"},
      {"push bp; mov bp,sp (89h E5h)", {0x90}, {0x55, 0x89, 0xE5}, "prologue"},
      {"two pushes between", {0x90}, {0x55, 0x57, 0x56, 0x89, 0xE5}, "prologue"},
      {"three pushes between", {0x90}, {0x55, 0x57, 0x56, 0x50, 0x89, 0xE5}, ""},
      {"push bp alone", {0x90}, {0x55, 0x8B, 0xC4}, ""},
      {"enter with level 0", {0x90}, {0xC8, 0x04, 0x00, 0x00}, "prologue"},
      {"enter with level 1", {0x90}, {0xC8, 0x04, 0x00, 0x01}, ""},
      {"a prologue cut by the end of the image", {0x90}, {0x55, 0x8B}, ""},
      {"a stop and a prologue", {0xC3}, {0x55, 0x8B, 0xEC}, "ret,prologue"},
      {"the image's first byte", {}, {0x55, 0x89, 0xE5}, "start,prologue"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = c.before;
    bytes.insert(bytes.end(), c.at.begin(), c.at.end());
    Image image;
    image.length = bytes.size();
    EXPECT_EQ(Names(EvidenceAt(image, Held(bytes), c.before.size())), c.evidence) << c.what;
  }

  // In an MZ image: a segment's base and the header's entry point.
  Image mz;
  mz.mz = true;
  mz.length = 0x100;
  // The bases are 0, 40h and 80h, and the entry point 4:0012h lies at 52h. The 90h filler holds
  // neither a stop nor a prologue, so only the header's evidence is left. Position 0 is also the
  // base of segment 0, yet it is named "start" alone.
  mz.segments = {0, 4, 8};
  mz.entrySegment = 4;
  mz.entryOffset = 0x12;
  const HeldImage held = Held(std::vector<std::uint8_t>(0x100, 0x90));
  EXPECT_EQ(Names(EvidenceAt(mz, held, 0x80)), "segment");
  EXPECT_EQ(Names(EvidenceAt(mz, held, 0x52)), "entry");
  EXPECT_EQ(Names(EvidenceAt(mz, held, 0x60)), "");
  EXPECT_EQ(Names(EvidenceAt(mz, held, 0)), "start");
}

TEST(Entries, ScoresByTheRule) {
  struct Case {
    std::uint8_t evidence;
    std::uint32_t callers;
    int score;
  };
  // Callers stop counting at 3, and several stops together still add only 2: the image's start
  // after a return, called once, scores 2 + 1 = 3. The last case adds 2 for the stop, 3 for the
  // far call, 3 for the prologue and 3 for five callers, which makes 11.
  const Case cases[] = {
      {0, 1, 1},
      {0, 3, 3},
      {0, 9, 3},
      {kAfterReturn, 1, 3},
      {kAfterJump, 1, 3},
      {kAfterExit, 2, 4},
      {kImageStart | kAfterReturn, 1, 3},
      {kPrologue, 1, 4},
      {kAfterReturn | kPrologue, 2, 7},
      {kEntryPoint, 1, 4},
      {kFarCall, 1, 4},
      {kSegmentStart | kFarCall | kPrologue, 5, 11},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Score(c.evidence, c.callers), c.score) << Names(c.evidence) << " " << c.callers;
}

using loxa::testing::Bytes;
using loxa::testing::Patch;

// A near call, low byte first. The distance counts from the end of its three bytes, so
// Call(0x001D) at 0 reaches position 20h.
std::vector<std::uint8_t> Call(std::uint16_t d) {
  return {0xE8, static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8)};
}

// The offset goes before the segment, so the segment word lies 3 bytes into the instruction; a
// relocation must name that position to mark the call as relocated.
std::vector<std::uint8_t> Callf(std::uint16_t segment, std::uint16_t offset) {
  return {0x9A, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
          static_cast<std::uint8_t>(segment), static_cast<std::uint8_t>(segment >> 8)};
}

// "PLACE SCORE CALLERS EVIDENCE" for each entry, in the order found.
std::string Ranked(const Image& image, const std::vector<std::uint8_t>& bytes,
                   const EntryOptions& options) {
  MemoryFile source(bytes);
  const HeldImage held = Held(bytes);
  Grouping grouping(source, image, held);
  std::vector<Entry> entries;
  EXPECT_EQ(FindEntries(grouping, held, options, entries), GroupStatus::Ok);
  std::string out;
  for (const Entry& e : entries) {
    char line[64];
    // An entry without evidence leaves a blank before the line end, which the expected text must
    // keep.
    std::snprintf(line, sizeof line, "%X %d %u %s\n", e.group.place, e.score, e.group.count,
                  Names(e.evidence).c_str());
    out += line;
  }
  return out;
}

TEST(Entries, RankedByScoreThenPlaceAndCutAtTheLeastScore) {
  // A flat image at 100h: A at 0120h after a return and with a prologue,
  // called twice; B at 0140h after a return; C at 0150h with nothing;
  // the image's start; and a call outside the image.
  Image flat;
  // Positions are 100h below the places. The call at 12 ends at 0Fh, and 0Fh + FFF1h wraps to 0,
  // the image's start; the one at 15 reaches 112h, past the length of 60h. A scores 2 + 2 + 3 = 7,
  // while the start and B tie at 3 and so go by place.
  flat.length = 0x60;
  const std::vector<std::uint8_t> bytes = Bytes(0x60, {{0, Call(0x001D)},
                                                       {3, Call(0x001A)},
                                                       {6, Call(0x0037)},
                                                       {9, Call(0x0044)},
                                                       {12, Call(0xFFF1)},
                                                       {15, Call(0x0100)},
                                                       {0x1F, {0xC3, 0x55, 0x8B, 0xEC}},
                                                       {0x3F, {0xC3}}});
  EXPECT_EQ(Ranked(flat, bytes, {}), "120 7 2 ret,prologue\n100 3 1 start\n140 3 1 ret\n");
  EXPECT_EQ(Ranked(flat, bytes, {.minScore = 4}), "120 7 2 ret,prologue\n");
  EXPECT_EQ(Ranked(flat, bytes, {.minScore = 100, .all = true}),
            "120 7 2 ret,prologue\n100 3 1 start\n140 3 1 ret\n150 1 1 \n");

  // An MZ image: a relocated far call, and the entry point called once.
  Image mz;
  mz.mz = true;
  mz.length = 0x100;
  mz.segments = {0, 8};
  // Position 13h is the segment word of the callf at 10h, which reaches 80h + 10h = 90h. The callf
  // at 20h has no relocation, so its target B0h gets no far-call points and stays below the least
  // score. The call at 90h ends at 93h and reaches A0h, which is CS:IP 8:0020h.
  mz.relocations = {0x13};
  mz.entrySegment = 8;
  mz.entryOffset = 0x20;
  const std::vector<std::uint8_t> mzBytes =
      Bytes(0x100, {{0x10, Callf(8, 0x10)}, {0x20, Callf(8, 0x30)}, {0x90, Call(0x000D)}});
  EXPECT_EQ(Ranked(mz, mzBytes, {}), "90 4 1 far\nA0 4 1 entry\n");
}

TEST(Entries, CallEdgesFromTheNearestEntryInTheCallSitesSegment) {
  Image mz;
  mz.mz = true;
  mz.length = 0x160;
  mz.segments = {0, 0x10};
  // These are the segment words of the callfs at 50h and 140h. The second segment's base is 100h,
  // so the first callf reaches 130h from the routine at 40h, an edge that crosses segments; only
  // the caller has to share the call site's segment.
  mz.relocations = {0x53, 0x143};
  const std::vector<std::uint8_t> bytes = Bytes(0x160, {
                                                           {0x10, Call(0x002D)},  // to 0040
                                                           {0x20, Call(0x001D)},  // to 0040
                                                           {0x30, Call(0x002D)},  // to 0060
                                                           {0x50, Callf(0x10, 0x30)},
                                                           {0x105, Call(0x0028)},  // to 0130
                                                           {0x125, Call(0x0008)},  // to 0130
                                                           {0x140, Callf(0, 0)},
                                                       });
  MemoryFile source(bytes);
  const HeldImage held = Held(bytes);
  const std::vector<std::uint32_t> places = {0x0, 0x40, 0x120, 0x130};
  std::vector<CallEdge> edges;
  ASSERT_TRUE(FindCallEdges(source, mz, held, places, edges));
  // The call at 0105h has no entry before it in its segment; 0060h is no
  // entry; the two calls from the routine at 0 are one edge.
  const std::vector<CallEdge> expected = {{0x0, 0x40}, {0x40, 0x130}, {0x120, 0x130}, {0x130, 0}};
  EXPECT_EQ(edges, expected);
}

}  // namespace
}  // namespace loxa
