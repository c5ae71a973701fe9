/*
 * Judges which positions of a 16-bit x86 program image look like the starts of routines, and which
 * of those routines call one another. EvidenceAt gathers bits from the image's header data and
 * from the bytes around a position. FindEntries joins them with the counted call targets and ranks
 * these by score, while ProloguePlaces needs no calls and goes by the bytes alone. FindCallEdges
 * takes a sorted list of places, such as ProloguePlaces returns, and scans the calls for pairs of
 * caller and callee among them.
 */
#include "search/entries.h"

#include <algorithm>
#include <initializer_list>
#include <span>

namespace loxa {

const char* EvidenceName(std::uint8_t bit) {
  switch (bit) {
    case kAfterReturn:
      return "ret";
    case kAfterJump:
      return "jmp";
    case kAfterExit:
      return "exit";
    case kImageStart:
      return "start";
    case kSegmentStart:
      return "segment";
    case kPrologue:
      return "prologue";
    case kEntryPoint:
      return "entry";
    case kFarCall:
      return "far";
  }
  return "";
}

namespace {

constexpr std::uint8_t kPushBp = 0x55;
constexpr std::uint8_t kEnter = 0xC8;
constexpr std::uint64_t kMostPadding = 3;
constexpr int kMostPushes = 2;

bool IsPadding(std::uint8_t byte) { return byte == 0x00 || byte == 0x90; }

// Whether the bytes that end right before position at are the pattern,
// where -1 stands for any byte.
bool EndsWith(std::span<const std::uint8_t> bytes, std::uint64_t at,
              std::initializer_list<int> pattern) {
  // Keeps the unsigned subtraction below from wrapping. The caller sees to the other end: at must
  // not exceed bytes.size().
  if (at < pattern.size()) return false;
  std::uint64_t i = at - pattern.size();
  for (const int byte : pattern) {
    if (byte >= 0 && bytes[i] != byte) return false;
    ++i;
  }
  return true;
}

// What ends right before position at and stops the code from running on:
// kAfterReturn, kAfterJump, kAfterExit, or 0.
std::uint8_t StopEndingAt(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  // The bytes are compared, not decoded, and the first match wins: EB C3, a short jump whose
  // displacement is C3, counts as a return.
  if (EndsWith(bytes, at, {0xC3}) || EndsWith(bytes, at, {0xCB}) ||
      EndsWith(bytes, at, {0xC2, -1, -1}) || EndsWith(bytes, at, {0xCA, -1, -1}))
    return kAfterReturn;
  if (EndsWith(bytes, at, {0xEB, -1}) || EndsWith(bytes, at, {0xE9, -1, -1}) ||
      EndsWith(bytes, at, {0xEA, -1, -1, -1, -1}))
    return kAfterJump;
  if (EndsWith(bytes, at, {0xCD, 0x20}) || EndsWith(bytes, at, {0xB4, 0x4C, 0xCD, 0x21}) ||
      EndsWith(bytes, at, {0xB8, -1, 0x4C, 0xCD, 0x21}))
    return kAfterExit;
  return 0;
}

// push bp, at most two other pushes, then mov bp,sp in either encoding; or
// enter with nesting level 0.
bool PrologueAt(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  // Past the end this gives -1, which equals no byte, so a prologue cut off by the end of the
  // image is not one.
  auto byte = [&](std::uint64_t i) { return at + i < bytes.size() ? bytes[at + i] : -1; };
  if (byte(0) == kEnter) return byte(3) == 0;
  if (byte(0) != kPushBp) return false;
  std::uint64_t i = 1;
  // For 55 56 57 8B EC, i stops at 3, where mov bp,sp must begin; a third push there would fail
  // the test.
  for (int pushes = 0; pushes < kMostPushes && byte(i) >= 0x50 && byte(i) <= 0x57; ++pushes) ++i;
  return (byte(i) == 0x8B && byte(i + 1) == 0xEC) || (byte(i) == 0x89 && byte(i + 1) == 0xE5);
}

}  // namespace

std::uint8_t EvidenceAt(const Image& image, const HeldImage& held, std::uint64_t position) {
  std::uint8_t evidence = 0;
  const std::span<const std::uint8_t> bytes = held.bytes;
  if (position == 0) evidence |= kImageStart;
  // The bound keeps the cast from wrapping: position 0x100000 would otherwise be looked up as
  // segment 0. The search needs image.segments sorted.
  if (image.mz && position != 0 && position % 16 == 0 && position / 16 <= 0xFFFF &&
      std::binary_search(image.segments.begin(), image.segments.end(),
                         static_cast<std::uint16_t>(position / 16)))
    evidence |= kSegmentStart;
  if (image.mz && Linear(image.entrySegment, image.entryOffset) == position)
    evidence |= kEntryPoint;
  if (position > bytes.size()) return evidence;
  // Steps back over padding until a stop is found. With C3 90 90 before position, pad 2 finds the
  // return. No padding is tried first, so that the last 00 of C2 04 00 is taken as part of the
  // return.
  for (std::uint64_t pad = 0; pad <= kMostPadding && pad <= position; ++pad) {
    if (pad > 0 && !IsPadding(bytes[position - pad])) break;
    if (const std::uint8_t stop = StopEndingAt(bytes, position - pad); stop != 0) {
      evidence |= stop;
      break;
    }
  }
  if (PrologueAt(bytes, position)) evidence |= kPrologue;
  return evidence;
}

// Callers count up to 3, and the stops add 2 once however many are set. Two callers, a stop and a
// prologue give 2 + 2 + 3 = 7; the highest score is 14.
int Score(std::uint8_t evidence, std::uint32_t callers) {
  int score = static_cast<int>(std::min<std::uint32_t>(callers, 3));
  if (evidence & kStops) score += 2;
  if (evidence & kPrologue) score += 3;
  if (evidence & kEntryPoint) score += 3;
  if (evidence & kFarCall) score += 3;
  return score;
}

GroupStatus FindEntries(Grouping& grouping, const HeldImage& held, const EntryOptions& options,
                        std::vector<Entry>& entries) {
  entries.clear();
  if (const GroupStatus counted = grouping.Count(kCallKinds); counted != GroupStatus::Ok)
    return counted;
  const TargetSpace& space = grouping.space();
  for (const Group& group : grouping.PlacesInOrder(1)) {
    Entry entry{group, EvidenceAt(grouping.image(), held, space.PositionOfPlace(group.place)), 0};
    // Known from the calls and not from the bytes, so EvidenceAt cannot set it; it must be in
    // place before Score runs.
    if (group.far) entry.evidence |= kFarCall;
    entry.score = Score(entry.evidence, group.count);
    if (options.all || entry.score >= options.minScore) entries.push_back(entry);
  }
  // Stable, so entries of equal score keep the order in which the groups came.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.score > b.score; });
  return GroupStatus::Ok;
}

std::vector<std::uint32_t> ProloguePlaces(const Image& image, const HeldImage& held) {
  const TargetSpace space(image);
  // A flat image's offsets are those of its first 64 KiB.
  const std::uint64_t end = std::min<std::uint64_t>(held.bytes.size(), space.size());
  std::vector<std::uint32_t> places;
  for (std::uint64_t p = 0; p < end; ++p) {
    // A cheap test first: PrologueAt accepts no other first byte, so EvidenceAt runs for few
    // positions.
    if (held.bytes[p] != kPushBp && held.bytes[p] != kEnter) continue;
    const std::uint8_t evidence = EvidenceAt(image, held, p);
    if ((evidence & kPrologue) && (evidence & kStops)) places.push_back(space.PlaceOfPosition(p));
  }
  // Places need not rise with positions, and FindCallEdges searches its places by halves.
  std::sort(places.begin(), places.end());
  return places;
}

// REQUIRES: places is sorted. When the scan fails this returns false, and edges holds what was
// found until then, still sorted and distinct.
bool FindCallEdges(ByteSource& source, const Image& image, const HeldImage& held,
                   std::span<const std::uint32_t> places, std::vector<CallEdge>& edges) {
  edges.clear();
  const TargetSpace space(image);
  // Sorted and made distinct as it grows, so that it holds little more
  // than the distinct edges.
  std::size_t compactAt = 4096;
  auto compact = [&] {
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  };
  const bool read =
      ScanPlaces(source, image, held, kCallKinds, space,
                 [&](const FoundTarget& reference, std::uint32_t callee) {
                   if (!std::binary_search(places.begin(), places.end(), callee)) return;
                   if (image.mz && reference.position >= space.size()) return;
                   const std::uint32_t site = space.PlaceOfPosition(reference.position);
                   // The caller is the nearest place at or below the site: with places 0x100 and
                   // 0x200, a call at 0x1F0 belongs to 0x100 and one at 0x200 to 0x200. A site
                   // below the first place has no caller.
                   const auto above = std::upper_bound(places.begin(), places.end(), site);
                   if (above == places.begin()) return;
                   const std::uint32_t caller = *(above - 1);
                   // The caller's routine lies in the call site's segment.
                   if (image.mz && caller < RunAt(image, reference.position).begin) return;
                   edges.emplace_back(caller, callee);
                   if (edges.size() >= compactAt) {
                     compact();
                     // Doubling keeps the sorts few when most edges are distinct: if 3000 remain
                     // of 4096, the next one waits for 6000.
                     compactAt = std::max(compactAt, edges.size() * 2);
                   }
                 });
  compact();
  return read;
}

}  // namespace loxa
