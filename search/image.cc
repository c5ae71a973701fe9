#include "search/image.h"

#include <algorithm>

namespace loxa {

bool HasMzSignature(const std::uint8_t* head, std::size_t size) {
  return size >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'));
}

Run RunAt(const Image& image, std::uint64_t position) {
  if (!image.mz) return Run{0, image.length, false, 0, image.flatOffset};
  // The segment with the greatest base at or below the position; 0 is
  // always among them.
  const auto after = std::upper_bound(
      image.segments.begin(), image.segments.end(), position,
      [](std::uint64_t p, std::uint16_t segment) { return p < segment * std::uint64_t{16}; });
  const std::uint16_t segment = after == image.segments.begin() ? 0 : *(after - 1);
  const std::uint64_t base = segment * std::uint64_t{16};
  // Past 64 KiB from its base, the home moves up by 1000h segments at a time.
  const std::uint64_t steps = (position - base) >> 16;
  Run run;
  run.begin = base + (steps << 16);
  run.end = std::min(run.begin + 0x10000, image.length);
  if (after != image.segments.end()) run.end = std::min<std::uint64_t>(run.end, *after * 16u);
  run.hasSegment = true;
  run.segment = static_cast<std::uint16_t>(segment + 0x1000 * steps);
  run.offset = 0;
  return run;
}

Address AddressOf(const Image& image, std::uint64_t position) {
  const Run run = RunAt(image, position);
  return Address{run.hasSegment, run.segment,
                 static_cast<std::uint16_t>(run.offset + (position - run.begin))};
}

}  // namespace loxa
