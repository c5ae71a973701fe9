#pragma once

// What the command driver settles for a search pass, and what the pass tells
// it back. The driver sets these values; the search reads them, and sets Done
// when the file cannot be opened. They live for the whole run, and are
// defined with the search, so that the search links without the driver.

#include <cstdint>

namespace loxa {

// The file to search, exactly as typed: a view into the first argument.
extern const char* InputName;

extern bool IsExe;                   // the input name holds ".EXE", in any case
extern bool SingleAddressMode;       // one search to standard output, not the dialogue
extern std::uint16_t Offset;         // the address of the image's first byte
extern std::uint16_t TargetAddress;  // the address searched for
extern bool Done;                    // ends the address loop after this pass

}  // namespace loxa
