// The scan of any window for any Offset and TargetAddress, in both modes,
// against the plain reference. The input: two bytes of Offset, two of
// TargetAddress, one whose low bit picks the mode, then the window.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/capture_for_tests.h"
#include "search/plain_scan_for_tests.h"
#include "search/scan.h"
#include "search/search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const auto offset = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const auto target = static_cast<std::uint16_t>(data[2] | data[3] << 8);
  const bool single = data[4] & 1;
  data += 5;
  size -= 5;
  if (size > loxa::WindowCapacity) size = loxa::WindowCapacity;

  loxa::testing::CapturedChannels channels;
  loxa::SingleAddressMode = single;
  if (single) loxa::SwitchToStandardStreams();
  // Bytes past the window's length must play no part: fill them with what
  // would match most.
  std::memset(loxa::ImageWindow, target & 0xFF, loxa::WindowCapacity);
  std::memcpy(loxa::ImageWindow, data, size);
  loxa::Offset = offset;
  loxa::TargetAddress = target;
  loxa::ScanWindow(static_cast<std::uint16_t>(size));

  const std::string entries = loxa::testing::PlainScan(data, size, offset, target, single);
  if (single) {
    if (channels.Output() != entries) std::abort();
  } else {
    // The console of 80 columns starts a new row after each 80 characters.
    std::string rows;
    for (std::size_t at = 0; at < entries.size(); at += 80)
      rows += entries.substr(at, 80) + (at + 80 <= entries.size() ? "\r\n" : "");
    if (channels.Console() != rows) std::abort();
  }
  return 0;
}
