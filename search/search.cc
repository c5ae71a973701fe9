/*
 * Runs one pass from InputName, IsExe, Offset and TargetAddress, which must be set beforehand, and
 * leaves the window and load offset in globals that the next pass overwrites. The heading goes out
 * before the image is read, so an empty image still gets one. Done is set when the first open
 * fails and is otherwise left alone.
 */
#include "search/search.h"

#include <cstring>

#include "platform/channels.h"
#include "platform/fatal.h"
#include "platform/input_file.h"
#include "search/entry.h"
#include "search/scan.h"

namespace loxa {

std::uint8_t ImageWindow[WindowCapacity];
std::uint16_t WindowLength = 0;
std::uint16_t LoadImageOffset = 0;
std::uint8_t ExeHeader[26];

namespace {

std::string_view AsText(const std::array<char, 4>& digits) {
  return std::string_view(digits.data(), digits.size());
}

std::uint16_t HeaderParagraphs() {
  return static_cast<std::uint16_t>(ExeHeader[8] | ExeHeader[9] << 8);
}

}  // namespace

std::uint16_t LoadImageOffsetFor(std::uint16_t headerParagraphs) {
  // 21h gives 64 / 32 = 2 blocks, or 400h. FFE1h already wraps to 0 in this sum, while FE1h gives
  // 128 blocks and wraps in the product.
  const auto rounded = static_cast<std::uint16_t>(headerParagraphs + 31);
  const auto blocks = static_cast<std::uint16_t>(rounded / 32);
  return static_cast<std::uint16_t>(blocks * 512);
}

void SearchFile() {
  const char* name = InputName;
  if (!OpenInputFile(name)) {
    Write("Could not find: ");
    WriteName(name);
    WriteLineEnd();
    Done = true;
    return;
  }

  if (IsExe) {
    // Bytes that a short file does not deliver count as zero.
    std::memset(ExeHeader, 0, sizeof ExeHeader);
    ReadInputFile(ExeHeader, sizeof ExeHeader);
    LoadImageOffset = LoadImageOffsetFor(HeaderParagraphs());
    // Reopening returns to byte 0, so the skip counts from the start of the file, not from the end
    // of the header bytes read.
    CloseInputFile();
    if (!OpenInputFile(name)) Fatal(ErrorCode::Open, Where::current());
    SkipInputFile(LoadImageOffset);
  } else {
    LoadImageOffset = 0;
  }

  WriteLineEnd();
  Write("References to: ");
  Write(AsText(HexWord(TargetAddress)));
  Write("H found in ");
  WriteName(name);
  Write(", Offset: ");
  Write(AsText(HexWord(Offset)));
  if (IsExe) {
    Write(", Load Image Offset: ");
    Write(AsText(HexWord(LoadImageOffset)));
  }
  WriteLineEnd();
  WriteLineEnd();

  WindowLength = static_cast<std::uint16_t>(ReadInputFile(ImageWindow, WindowCapacity));
  ScanWindow(WindowLength);
  CloseInputFile();
}

}  // namespace loxa
