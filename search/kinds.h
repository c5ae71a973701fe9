#pragma once

// The kinds of reference that loxa looks for, in the order in which the
// references found at one position are reported, and the sets of them that
// the command line selects.

#include <cstdint>
#include <string_view>

namespace loxa {

// At position r of an image (off(r) its offset, home(r) its home segment;
// sums wrap modulo 65536, d8 is sign-extended):
enum class Kind : std::uint8_t {
  Dw,     // any word w at r: target w, no segment
  Call,   // E8 d16: off(r) + 3 + d16 in home(r)
  Jmp,    // E9 d16: off(r) + 3 + d16 in home(r)
  Unk,    // X d16, X neither E8 nor E9: off(r) + 3 + d16 in home(r)
  Short,  // EB d8: off(r) + 2 + d8 in home(r)
  Jcc,    // 70-7F d8: off(r) + 2 + d8; 0F 80-8F d16: off(r) + 4 + d16; in home(r)
  Loop,   // E0-E3 d8 (LOOPNE, LOOPE, LOOP, JCXZ): off(r) + 2 + d8 in home(r)
  Callf,  // 9A o16 s16: s16:o16
  Jmpf,   // EA o16 s16: s16:o16
};
inline constexpr int kKindCount = 9;

// A set of kinds, one bit per kind.
using KindSet = std::uint16_t;
constexpr KindSet KindBit(Kind kind) { return static_cast<KindSet>(1u << static_cast<int>(kind)); }
inline constexpr KindSet kAllKinds = (1u << kKindCount) - 1;
// What refs searches for unless told otherwise: all but unk.
inline constexpr KindSet kDefaultKinds = kAllKinds & ~KindBit(Kind::Unk);
// What map and entries take by default: the code kinds, all but dw and unk.
inline constexpr KindSet kCodeKinds = kDefaultKinds & ~KindBit(Kind::Dw);
inline constexpr KindSet kNearKinds = KindBit(Kind::Call) | KindBit(Kind::Jmp) |
                                      KindBit(Kind::Unk) | KindBit(Kind::Short) |
                                      KindBit(Kind::Jcc) | KindBit(Kind::Loop);
inline constexpr KindSet kFarKinds = KindBit(Kind::Callf) | KindBit(Kind::Jmpf);

// The kind's name on the command line and in the output: "dw", "call",
// "jmp", "unk", "short", "jcc", "loop", "callf", "jmpf".
std::string_view KindName(Kind kind);

// Reads a comma list of kind names, or "all", into kinds. Returns false,
// leaving kinds alone, for an empty list, an empty item or an unknown name.
bool ParseKinds(std::string_view text, KindSet& kinds);

}  // namespace loxa
