#include "search/entries.h"

#include <algorithm>

namespace loxa {

const char* EvidenceName(std::uint8_t bit) {
  switch (bit) {
    case kAfterReturn:
      return "ret";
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
    case kAfterJump:
      return "jmp";
  }
  return "";
}

namespace {

constexpr std::uint8_t kPushBp = 0x55;
constexpr std::uint8_t kEnter = 0xC8;
constexpr int kMostPadding = 3;
constexpr int kMostPushes = 2;

bool IsPadding(std::uint8_t byte) { return byte == 0x00 || byte == 0x90; }

// True when a return ends right before position at: C3h or CBh, or C2h or
// CAh and their word.
bool ReturnEndsAt(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
  if (at >= 1 && (bytes[at - 1] == 0xC3 || bytes[at - 1] == 0xCB)) return true;
  return at >= 3 && (bytes[at - 3] == 0xC2 || bytes[at - 3] == 0xCA);
}

// True when an unconditional jump ends right before position at.
bool JumpEndsAt(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
  return (at >= 2 && bytes[at - 2] == 0xEB) || (at >= 3 && bytes[at - 3] == 0xE9) ||
         (at >= 5 && bytes[at - 5] == 0xEA);
}

// push bp, at most two other pushes, then mov bp,sp in either encoding; or
// enter with nesting level 0.
bool PrologueAt(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
  auto byte = [&](std::uint64_t i) { return at + i < bytes.size() ? bytes[at + i] : -1; };
  if (byte(0) == kEnter) return byte(3) == 0;
  if (byte(0) != kPushBp) return false;
  std::uint64_t i = 1;
  for (int pushes = 0; pushes < kMostPushes && byte(i) >= 0x50 && byte(i) <= 0x57; ++pushes) ++i;
  return (byte(i) == 0x8B && byte(i + 1) == 0xEC) || (byte(i) == 0x89 && byte(i + 1) == 0xE5);
}

}  // namespace

std::uint8_t EvidenceAt(const Image& image, const HeldImage& held, std::uint64_t position) {
  std::uint8_t evidence = 0;
  const std::vector<std::uint8_t>& bytes = held.bytes;
  if (position == 0) evidence |= kImageStart;
  if (image.mz && position != 0 && position % 16 == 0 && position / 16 <= 0xFFFF &&
      std::binary_search(image.segments.begin(), image.segments.end(),
                         static_cast<std::uint16_t>(position / 16)))
    evidence |= kSegmentStart;
  if (image.mz && Linear(image.entrySegment, image.entryOffset) == position)
    evidence |= kEntryPoint;
  if (position > bytes.size()) return evidence;
  for (int pad = 0; pad <= kMostPadding && pad <= static_cast<int>(position); ++pad) {
    if (pad > 0 && !IsPadding(bytes[position - static_cast<std::uint64_t>(pad)])) break;
    if (ReturnEndsAt(bytes, position - static_cast<std::uint64_t>(pad))) {
      evidence |= kAfterReturn;
      break;
    }
  }
  if (JumpEndsAt(bytes, position)) evidence |= kAfterJump;
  if (PrologueAt(bytes, position)) evidence |= kPrologue;
  return evidence;
}

int Score(std::uint8_t evidence, std::uint32_t callers) {
  int score = static_cast<int>(std::min<std::uint32_t>(callers, 3));
  if (evidence & (kAfterReturn | kImageStart | kSegmentStart)) score += 2;
  if (evidence & kAfterJump) score += 1;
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
    if (grouping.ReachedFar(group.place)) entry.evidence |= kFarCall;
    entry.score = Score(entry.evidence, group.count);
    if (options.all || entry.score >= options.minScore) entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.score > b.score; });
  return GroupStatus::Ok;
}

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
                 [&](const Reference& reference, std::uint32_t callee) {
                   if (!std::binary_search(places.begin(), places.end(), callee)) return;
                   if (image.mz && reference.position >= space.size()) return;
                   const std::uint32_t site = space.PlaceOfPosition(reference.position);
                   const auto above = std::upper_bound(places.begin(), places.end(), site);
                   if (above == places.begin()) return;
                   const std::uint32_t caller = *(above - 1);
                   // The caller's routine lies in the call site's segment.
                   if (image.mz && caller < RunAt(image, reference.position).begin) return;
                   edges.emplace_back(caller, callee);
                   if (edges.size() >= compactAt) {
                     compact();
                     compactAt = std::max(compactAt, edges.size() * 2);
                   }
                 });
  compact();
  return read;
}

}  // namespace loxa
