#pragma once

// The reference search: one pass over the input file for TargetAddress. It
// opens the file, finds where the image begins (after the header of an .EXE
// file), writes the heading line, reads the start of the image into the
// window and lists every reference in it.
//
// The window and the values below are program-wide and fixed in size.

#include <cstddef>
#include <cstdint>

#include "search/pass.h"

namespace loxa {

// The most of an image that one pass reads and scans.
inline constexpr std::size_t WindowCapacity = 0xF800;

// Byte i holds the image's byte i, for i below WindowLength.
extern std::uint8_t ImageWindow[WindowCapacity];
extern std::uint16_t WindowLength;

// Where the image begins in the file: 0, or for an .EXE file its header size
// rounded up to a multiple of 512 bytes.
extern std::uint16_t LoadImageOffset;

// The first bytes of an .EXE file; only the header size in paragraphs at
// bytes 8 and 9 (little-endian) is used.
extern std::uint8_t ExeHeader[26];

// LoadImageOffset for a header of the given number of 16-byte paragraphs:
// rounded up to whole 512-byte blocks in 16-bit arithmetic, which wraps for
// headers of FE1h paragraphs and more.
std::uint16_t LoadImageOffsetFor(std::uint16_t headerParagraphs);

// One search pass for TargetAddress in the file InputName. A file that
// cannot be opened is reported with "Could not find: " and sets Done.
void SearchFile();

}  // namespace loxa
