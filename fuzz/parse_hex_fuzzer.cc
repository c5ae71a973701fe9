// ParseHex on any text: the value it leaves must be the one that the rules
// give, worked out here plainly with a 64-bit accumulator.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/driver.h"

namespace {

std::int32_t Expected(std::string_view text) {
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    unsigned digit;
    if (code >= '0' && code <= '9') {
      digit = code - '0';
    } else if ((code | 0x20) >= 'a' && (code | 0x20) <= 'f') {
      digit = (code | 0x20) - 'a' + 10;
    } else {
      return loxa::InvalidValue;
    }
    value = ((value << 4) | digit) & 0xFFFFFFFFu;  // the top digits drop out
    if (value == 0xFFFFFFFFu) return loxa::InvalidValue;
  }
  const auto signedValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return signedValue > 0xFFFF ? loxa::InvalidValue : signedValue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  loxa::CurrentValue = 0x5A5A;  // nothing of an earlier value may survive
  loxa::ParseHex(text);
  if (loxa::CurrentValue != Expected(text)) std::abort();
  return 0;
}
