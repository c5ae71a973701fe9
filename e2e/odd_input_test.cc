// Files and names that no program on a disk of old would be, and files that
// change under the dialogue: the search reads one window and ends, and names
// reach the heading exactly as typed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/run.h"
#include "e2e/texts.h"

namespace loxa::e2e {
namespace {

class OddInput : public ::testing::Test {
 protected:
  const ScratchFolder scratch_;
  const std::string& folder_ = scratch_.Path();
};

TEST_F(OddInput, EndlessDevicesGiveOneWindow) {
  // /dev/zero as a .COM file: one window of zeros, every word of which is
  // 0000; as an .EXE, a header of zeros and the window after it, searched
  // for an address that no zero word refers to.
  const Outcome com = RunWithoutTerminal({"/dev/zero", "100", "0"});
  EXPECT_EQ(com.status, 0);
  EXPECT_EQ(com.out.size(), 2 + Heading("0000", "/dev/zero").size() + 0xF7FF * 16);

  const std::string exe = folder_ + "/zero.exe";
  ASSERT_EQ(symlink("/dev/zero", exe.c_str()), 0);
  const Outcome image = RunWithoutTerminal({exe, "0", "FFFF"});
  EXPECT_EQ(image.status, 0);
  EXPECT_EQ(image.out, "\r\n" + Heading("FFFF", exe, "0000", "0000"));

  // /dev/null: an empty image, the heading alone.
  const Outcome empty = RunWithoutTerminal({"/dev/null", "100", "0"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "\r\n" + Heading("0000", "/dev/null"));
}

TEST_F(OddInput, HugeSparseFileIsReadOnlyAsFarAsTheWindow) {
  const std::string name = WriteFile(folder_ + "/huge.com", std::string("\x34\x12", 2));
  ASSERT_EQ(truncate(name.c_str(), 64LL << 30), 0);  // 64 GiB, nearly all holes
  const Outcome outcome = RunWithoutTerminal({name, "100", "1234"});
  EXPECT_EQ(outcome.status, 0);
  // The holes read as zeros: the zero word at 1232h leads to 1234h.
  EXPECT_EQ(outcome.out, "\r\n" + Heading("1234", name) + "  DW @ 0100      unk @ 1231     \r\n");
}

TEST_F(OddInput, NamesAsTyped) {
  const std::string names[] = {
      folder_ + "/with blanks.com",
      folder_ + "/\xC3\xA9t\xC3\xA9 \xFF.com",  // UTF-8 and a byte that is no UTF-8
      folder_ + "/tab\there\x1b[2J.com",        // control characters, an escape sequence
      folder_ + "/" + std::string(250, 'd') + "/" + std::string(250, 'e') + "/" +
          std::string(250, 'f'),
  };
  for (const std::string& name : names) {
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    WriteFile(name, std::string("\x34\x12", 2));
    const Outcome outcome = RunWithoutTerminal({name, "100", "1234"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "\r\n" + Heading("1234", name) + "  DW @ 0100     ");
  }
}

TEST_F(OddInput, PathOfFourThousandCharacters) {
  // Twenty folders deep, a little below the longest path the system takes.
  std::string relative;
  while (relative.size() < 3900) relative += std::string(199, 'p') + "/";
  const std::string made = folder_ + "/" + relative;
  ASSERT_TRUE(std::filesystem::create_directories(made));
  const std::string name = relative + "x.com";
  WriteFile(folder_ + "/" + name, std::string("\x34\x12", 2));
  ASSERT_GT(folder_.size() + 1 + name.size(), 4000u);

  const Outcome found = RunWithoutTerminal({folder_ + "/" + name, "100", "1234"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "\r\n" + Heading("1234", folder_ + "/" + name) + "  DW @ 0100     ");

  // Beyond what the system takes as a path: cannot be found.
  std::string tooLong = folder_ + "/";
  while (tooLong.size() <= 4096) tooLong += relative;
  const Outcome missing = RunWithoutTerminal({tooLong + "x.com", "100", "1234"});
  EXPECT_EQ(missing.status, 66);
  EXPECT_EQ(missing.out, "\r\nCould not find: " + tooLong + "x.com\r\n");
}

TEST_F(OddInput, FileChangedUnderTheDialogue) {
  const std::string name = WriteFile(folder_ + "/t.com", std::string("\x34\x12\x34\x12", 4));
  TerminalSession session({name});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("1234\r");
  ASSERT_TRUE(session.WaitFor("  DW @ 0100       DW @ 0102     "));

  ASSERT_EQ(truncate(name.c_str(), 3), 0);  // shortened: only the first word is left
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("1234\r");
  ASSERT_TRUE(session.WaitFor("Offset: 0100\r\n\r\n  DW @ 0100     \r\n\r\n Address: "));

  ASSERT_EQ(unlink(name.c_str()), 0);  // removed: the dialogue ends
  session.Type("1234\r");
  EXPECT_EQ(session.Wait(), 66);
  EXPECT_TRUE(session.Screen().ends_with("1234\r\n\r\nCould not find: " + name + "\r\n"));
}

}  // namespace
}  // namespace loxa::e2e
