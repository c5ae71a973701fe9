#pragma once

// For tests: an address as the listings show it, SSSS:OOOO or OOOO.

#include <cstdio>
#include <string>

#include "search/image.h"

namespace loxa::testing {

inline std::string Hex(const Address& address) {
  char text[16];
  if (address.hasSegment)
    std::snprintf(text, sizeof text, "%04X:%04X", address.segment, address.offset);
  else
    std::snprintf(text, sizeof text, "%04X", address.offset);
  return text;
}

}  // namespace loxa::testing
