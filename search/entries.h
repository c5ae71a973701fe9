#pragma once

// The likely routine entries of an image: the targets of call and callf
// inside it, each scored by the evidence that a routine begins there, and
// ranked; and the call graph among them.
//
// The score is the sum of:
//   callers       1 for each call site, at most 3
//   a stop        2 when the code right before cannot run into the target,
//                 after at most 3 bytes of padding (00h or 90h): a return
//                 (C3h, CBh; C2h, CAh and their word), an unconditional jump
//                 (EBh d8, E9h d16, EAh o16 s16) or the end of a DOS program
//                 (int 20h; mov ah,4Ch or mov ax,4Cxxh, then int 21h); or the
//                 target is the image's first byte or a segment's base
//   prologue      3 for push bp; mov bp,sp (55h 8Bh ECh or 55h 89h E5h, with
//                 at most two pushes of other registers, 50h-57h, after the
//                 55h) or for enter with nesting level 0 (C8h iw 00h)
//   entry point   3 for the MZ header's CS:IP
//   far call      3 when a callf whose segment word is relocated reaches it
// and an entry is shown by default at a score of kDefaultMinScore or more:
// a call target needs more than the one call that a stray E8h byte makes.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "search/target_map.h"

namespace loxa {

inline constexpr KindSet kCallKinds = KindBit(Kind::Call) | KindBit(Kind::Callf);
inline constexpr int kDefaultMinScore = 3;

// The evidence of an entry, one bit each, in the order of the output.
enum Evidence : std::uint8_t {
  kAfterReturn = 1 << 0,
  kAfterJump = 1 << 1,
  kAfterExit = 1 << 2,
  kImageStart = 1 << 3,
  kSegmentStart = 1 << 4,
  kPrologue = 1 << 5,
  kEntryPoint = 1 << 6,
  kFarCall = 1 << 7,
};
inline constexpr int kEvidenceCount = 8;
// What stops the code before from running into a place.
inline constexpr std::uint8_t kStops =
    kAfterReturn | kAfterJump | kAfterExit | kImageStart | kSegmentStart;

// The evidence's name in the output: "ret", "jmp", "exit", "start",
// "segment", "prologue", "entry", "far"; bit is one of the Evidence values.
const char* EvidenceName(std::uint8_t bit);

struct Entry {
  Group group;  // the place and its number of callers
  std::uint8_t evidence = 0;
  int score = 0;
};

// What stands at and before an image position: the evidence that the
// image's bytes give (a return, the image's or a segment's start, a
// prologue, the header's entry point). Bytes that are not held count as
// absent.
std::uint8_t EvidenceAt(const Image& image, const HeldImage& held, std::uint64_t position);

// The score of evidence and callers, by the rule above.
int Score(std::uint8_t evidence, std::uint32_t callers);

struct EntryOptions {
  int minScore = kDefaultMinScore;
  bool all = false;  // every call target, whatever its score
};

// Counts the calls (call and callf) at each place and returns the entries
// to show, ranked: by score, the highest first, then by place.
GroupStatus FindEntries(Grouping& grouping, const HeldImage& held, const EntryOptions& options,
                        std::vector<Entry>& entries);

// The places where a routine begins by the bytes alone: a prologue right
// after a return or at a start, as at a routine called only through a
// pointer. Sorted. Only the held bytes are looked at.
std::vector<std::uint32_t> ProloguePlaces(const Image& image, const HeldImage& held);

// The calls among entries: an edge (caller, callee) of places for each
// entry called from a call site that lies at or after another entry in the
// same segment, the caller being the nearest such entry. Sorted and
// distinct. REQUIRES: places sorted and distinct.
using CallEdge = std::pair<std::uint32_t, std::uint32_t>;
bool FindCallEdges(ByteSource& source, const Image& image, const HeldImage& held,
                   std::span<const std::uint32_t> places, std::vector<CallEdge>& edges);

}  // namespace loxa
