/*
 * Maps kinds to names and comma lists of names to sets, both through one table indexed by Kind.
 */
#include "search/kinds.h"

namespace loxa {

namespace {

// By Kind, in its order.
constexpr std::string_view kNames[kKindCount] = {"dw",  "call", "jmp",   "unk", "short",
                                                 "jcc", "loop", "callf", "jmpf"};

}  // namespace

std::string_view KindName(Kind kind) { return kNames[static_cast<int>(kind)]; }

bool ParseKinds(std::string_view text, KindSet& kinds) {
  KindSet parsed = 0;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Without a comma, npos as the count takes all the remaining text.
    const std::string_view item = text.substr(0, comma);
    if (item == "all") {
      parsed |= kAllKinds;
    } else {
      int kind = 0;
      while (kind < kKindCount && kNames[kind] != item) ++kind;
      if (kind == kKindCount) return false;  // unknown, or empty
      parsed |= KindBit(static_cast<Kind>(kind));
    }
    if (comma == std::string_view::npos) break;
    // After a trailing comma the text is empty but still read, so "dw," fails.
    text.remove_prefix(comma + 1);
  }
  kinds = parsed;
  return true;
}

}  // namespace loxa
