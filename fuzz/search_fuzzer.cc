// A whole search pass on any file contents, under a .COM and an .EXE name,
// against what the pass must write: the heading, then the plain reference's
// entries for the image, which for an .EXE file begins after its header.
// The input: one byte whose low bit picks the name, two bytes of Offset, two
// of TargetAddress, then the file's contents.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "platform/capture_for_tests.h"
#include "search/heading_for_tests.h"
#include "search/plain_scan_for_tests.h"
#include "search/search.h"

namespace {

std::string folder;
std::string comName, exeName;

std::string Hex(unsigned value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", value & 0xFFFF);
  return digits;
}

std::string Expected(const std::uint8_t* file, std::size_t size, bool exe, std::uint16_t offset,
                     std::uint16_t target, const std::string& name) {
  std::size_t start = 0;
  if (exe) {
    const unsigned paragraphs = (size > 8 ? file[8] : 0u) | (size > 9 ? file[9] : 0u) << 8;
    start = ((paragraphs + 31) & 0xFFFF) / 32 * 512 & 0xFFFF;
  }
  const std::string heading = loxa::testing::Heading(Hex(target), name, Hex(offset),
                                                     exe ? Hex(static_cast<unsigned>(start)) : "");
  std::size_t length = size > start ? size - start : 0;
  if (length > loxa::WindowCapacity) length = loxa::WindowCapacity;
  return heading + loxa::testing::PlainScan(file + start, length, offset, target);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/loxa-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  folder = pattern;
  comName = folder + "/image.com";
  exeName = folder + "/image.exe";
  std::atexit([] {
    unlink(comName.c_str());
    unlink(exeName.c_str());
    rmdir(folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const bool exe = data[0] & 1;
  const auto offset = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  const auto target = static_cast<std::uint16_t>(data[3] | data[4] << 8);
  const std::uint8_t* file = data + 5;
  const std::size_t fileSize = size - 5;

  std::string& name = exe ? exeName : comName;
  std::FILE* written = std::fopen(name.c_str(), "wb");
  if (!written || std::fwrite(file, 1, fileSize, written) != fileSize || std::fclose(written) != 0)
    std::abort();

  loxa::testing::CapturedChannels channels;
  loxa::InputName = name.c_str();
  loxa::SingleAddressMode = true;
  loxa::SwitchToStandardStreams();
  loxa::IsExe = loxa::NameIsExe(name);
  loxa::Done = false;
  loxa::Offset = offset;
  loxa::TargetAddress = target;
  loxa::SearchFile();

  if (loxa::Done || channels.Output() != Expected(file, fileSize, exe, offset, target, name))
    std::abort();
  return 0;
}
