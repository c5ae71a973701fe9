#include "search/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/capture_for_tests.h"
#include "platform/files_for_tests.h"
#include "platform/system.h"
#include "search/entry.h"
#include "search/heading_for_tests.h"

namespace loxa {
namespace {

TEST(HexWord, FourDigits) {
  const std::pair<std::uint16_t, std::string> cases[] = {
      {0, "0000"}, {10, "000A"}, {0x1234, "1234"}, {63488, "F800"}, {65535, "FFFF"}};
  for (const auto& [value, text] : cases) {
    const std::array<char, 4> digits = HexWord(value);
    EXPECT_EQ(std::string(digits.data(), 4), text);
  }
}

TEST(LoadImageOffsetFor, RoundsUpTo512AndWraps) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0, 0},           {1, 0x200},       {2, 0x200},      {0x20, 0x200},   {0x21, 0x400},
      {0x40, 0x400},    {0xF61, 0xF800},  {0xF80, 0xF800}, {0xF81, 0xFA00}, {0xFC1, 0xFE00},
      {0xFE0, 0xFE00},  {0xFE1, 0},       {0x1000, 0},     {0x1001, 0x200}, {0x1020, 0x200},
      {0xFFC1, 0xFE00}, {0xFFE0, 0xFE00}, {0xFFE1, 0},     {0xFFFF, 0},
  };
  for (const auto& [paragraphs, offset] : cases)
    EXPECT_EQ(LoadImageOffsetFor(paragraphs), offset) << std::hex << paragraphs;
}

// A search pass over real files in a fresh folder, in single-address mode
// with Offset 100h and TargetAddress 1234h unless a test says otherwise.
class SearchFileTest : public ::testing::Test {
 protected:
  void TearDown() override { Sys = RealSystemCalls; }

  std::string Make(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return testing::WriteFile(folder_ + "/" + name, std::string(bytes.begin(), bytes.end()));
  }

  // Runs one pass on path and returns what it wrote to standard output.
  std::string Search(const std::string& path, std::uint16_t target = 0x1234) {
    name_ = path;
    InputName = name_.c_str();
    SingleAddressMode = true;
    IsExe = NameIsExe(path);
    Done = false;
    Offset = 0x100;
    TargetAddress = target;
    testing::CapturedChannels channels;
    SwitchToStandardStreams();
    SearchFile();
    return channels.Output();
  }

  static std::string Heading(const std::string& path, const char* load = "") {
    return testing::Heading("1234", path, "0100", load);
  }

  // Bytes of 12h match nothing for TargetAddress 1234h and Offset 100h in a
  // window of any length.
  static constexpr std::uint8_t kFiller = 0x12;

  // An .EXE file of `size` filler bytes whose header claims `paragraphs`,
  // with the word 1234h at file position `at`.
  std::string MakeExe(const std::string& name, std::uint16_t paragraphs, std::size_t size,
                      std::size_t at) {
    std::vector<std::uint8_t> bytes(size, kFiller);
    if (size >= 10) {
      bytes[0] = 'M';
      bytes[1] = 'Z';
      bytes[8] = static_cast<std::uint8_t>(paragraphs);
      bytes[9] = static_cast<std::uint8_t>(paragraphs >> 8);
    }
    if (at + 1 < size) {
      bytes[at] = 0x34;
      bytes[at + 1] = 0x12;
    }
    return Make(name, bytes);
  }

  const testing::ScratchFolder scratch_;
  const std::string& folder_ = scratch_.Path();
  std::string name_;
};

TEST_F(SearchFileTest, MissingFileIsReportedAndEndsTheLoop) {
  const std::string path = folder_ + "/nothing.com";
  EXPECT_EQ(Search(path), "Could not find: " + path + "\r\n");
  EXPECT_TRUE(Done);
}

TEST_F(SearchFileTest, DirectoryCannotBeFound) {
  EXPECT_EQ(Search(folder_), "Could not find: " + folder_ + "\r\n");
  EXPECT_TRUE(Done);
}

TEST_F(SearchFileTest, EmptyFileGivesTheHeadingOnly) {
  const std::string path = Make("empty.com", {});
  EXPECT_EQ(Search(path), Heading(path));
  EXPECT_FALSE(Done);
  EXPECT_EQ(WindowLength, 0);
}

TEST_F(SearchFileTest, ComFileIsScannedFromItsFirstByteUpToTheWindow) {
  // An MZ header means nothing without .EXE in the name.
  std::vector<std::uint8_t> bytes(0x10000, kFiller);
  bytes[0] = 0x34, bytes[1] = 0x12, bytes[8] = 0x20;
  bytes[0xF7FE] = 0x34, bytes[0xF7FF] = 0x12;  // the window's last whole word
  bytes[0xF800] = 0x34, bytes[0xF801] = 0x12;  // beyond the window
  const std::string path = Make("Big.Com", bytes);
  EXPECT_EQ(Search(path), Heading(path) + "  DW @ 0100       DW @ F8FE     ");
  EXPECT_EQ(WindowLength, WindowCapacity);
}

TEST_F(SearchFileTest, ExeImageBeginsAfterTheRoundedHeader) {
  struct Case {
    std::uint16_t paragraphs;
    const char* load;
    std::size_t at;
  };
  const Case cases[] = {
      {0, "0000", 0},  // the header itself is scanned
      {2, "0200", 0x200},      {0x20, "0200", 0x200}, {0x21, "0400", 0x400},
      {0xFC1, "FE00", 0xFE00}, {0x1000, "0000", 0},
  };
  for (const Case& c : cases) {
    const std::string path = MakeExe("prog.exe", c.paragraphs, 0x11000, c.at);
    EXPECT_EQ(Search(path), Heading(path, c.load) + "  DW @ 0100     ") << c.paragraphs;
  }
}

TEST_F(SearchFileTest, ExeShorterThanItsHeaderHasAnEmptyImage) {
  const std::string path = MakeExe("SHORT.EXE", 0x20, 0x100, 0x50);
  EXPECT_EQ(Search(path), Heading(path, "0200"));
  EXPECT_EQ(WindowLength, 0);
}

TEST_F(SearchFileTest, HeaderBytesATinyExeLacksCountAsZero) {
  Search(MakeExe("first.exe", 0x20, 0x400, 0x300));
  ASSERT_EQ(LoadImageOffset, 0x200);
  // Five bytes reach neither byte of the header size; nothing of the
  // previous pass's header is left.
  const std::string path = Make("tiny.exe", {0x34, 0x12, 0x90, 0x90, 0x90});
  EXPECT_EQ(Search(path), Heading(path, "0000") + "  DW @ 0100     ");
}

TEST_F(SearchFileTest, NameAsTypedAndTheFileReadAnewEachPass) {
  const std::string path = Make("a.exec", std::vector<std::uint8_t>(0x400, 0));
  EXPECT_EQ(Search(path), Heading(path, "0000"));
  Make("a.exec", {0x34, 0x12});
  EXPECT_EQ(Search(path), Heading(path, "0000") + "  DW @ 0100     ");
}

TEST_F(SearchFileTest, OpensForReadingOnly) {
  static int flagsSeen;
  flagsSeen = -1;
  Sys.open = [](const char* path, int flags) {
    flagsSeen = flags;
    return RealSystemCalls.open(path, flags);
  };
  const std::string path = Make("ro.com", {0x34, 0x12});
  chmod(path.c_str(), 0444);
  EXPECT_EQ(Search(path), Heading(path) + "  DW @ 0100     ");
  EXPECT_EQ(flagsSeen & O_ACCMODE, O_RDONLY);
}

}  // namespace
}  // namespace loxa
