#pragma once

// briso's scan of the window: every reference to TargetAddress in it, each
// written as an entry straight into the output's buffer.

#include <cstdint>

namespace loxa {

// Writes one entry for every reference to TargetAddress among the first
// length bytes of ImageWindow, whose first byte has the address Offset:
// "  DW @ " for a word equal to it, "Call @ ", " Jmp @ " or " unk @ " for a
// word that leads to it as the displacement of a near CALL or JMP, by the byte
// before the word. In single-address mode those three end their line.
// REQUIRES: length <= WindowCapacity.
void ScanWindow(std::uint16_t length);

}  // namespace loxa
