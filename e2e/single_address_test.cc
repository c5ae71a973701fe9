// The executable with three arguments: one search, written to standard
// output; and the paths that end before any search.

#include <gtest/gtest.h>

#include <string>

#include "e2e/run.h"
#include "e2e/texts.h"

namespace loxa::e2e {
namespace {

// SOURCE_DIR has to be a string literal, since it is joined to the path by standing right before
// it.
const std::string kDemo = SOURCE_DIR "/examples/demo.com";

class SingleAddress : public ::testing::Test {
 protected:
  // Declared before folder_, which is a reference bound to this member's path: members are set up
  // in the order of their declaration.
  const ScratchFolder scratch_;
  const std::string& folder_ = scratch_.Path();
};

TEST_F(SingleAddress, WrongArgumentCountShowsTheUsageOnTheConsoleOnly) {
  // No argument is one too few and four are one too many. Both end with status 0 and leave
  // standard output untouched.
  for (const auto& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{kDemo, "100", "10D", "extra"}}) {
    const Outcome outcome = RunWithoutTerminal(arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, kBanner + kUsage);  // the console without a terminal
  }
}

TEST_F(SingleAddress, ListsTheDemoReferencesOnStandardOutput) {
  const Outcome outcome = RunWithoutTerminal({kDemo, "100", "10d"});
  EXPECT_EQ(outcome.status, 0);
  // An entry takes 16 characters, trailing blanks included, and the last row has no line end. The
  // address typed as 10d comes back as 010D.
  EXPECT_EQ(outcome.out, "\r\n" + Heading("010D", kDemo) +
                             "Call @ 0100     \r\n"
                             "  DW @ 0104      Jmp @ 010A     \r\n"
                             "  DW @ 011A     ");
  EXPECT_EQ(outcome.err, kBanner);
}

TEST_F(SingleAddress, AddressArguments) {
  struct Case {
    std::string offset, address, out;
    int status = 0;
  };
  // An empty file has no entries, so a valid address leaves just the heading to compare.
  const std::string name = WriteFile(folder_ + "/t.com", "");
  // A lone + gives the offset plus one: 100 leads to 0101, and FFFF wraps round to 0000. The same
  // sign with digits after it is refused. Rows without a status expect 0.
  const Case cases[] = {
      {"100", "12345", "\r\n" + Heading("1234", name)},  // the first four characters count
      {"100", "00007DAA", "\r\n" + Heading("0000", name)},
      {"100", "1a2b", "\r\n" + Heading("1A2B", name)},
      {"100", "+", "\r\n" + Heading("0101", name)},
      {"FFFF", "+", "\r\n" + Heading("0000", name, "FFFF")},
      {"0", "-", " Invalid address: -, Hit enter", 64},
      {"100", "+123", " Invalid address: +123, Hit enter", 64},
      {"100", "12G4", " Invalid address: 12G4, Hit enter", 64},
      {"100", "", "\r\n", 64},  // an empty argument makes no search
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunWithoutTerminal({name, c.offset, c.address});
    EXPECT_EQ(outcome.status, c.status) << c.address;
    EXPECT_EQ(outcome.out, c.out) << c.offset << " " << c.address;
  }
}

TEST_F(SingleAddress, InvalidAddressWaitsForOneLineOfStandardInput) {
  const std::string name = WriteFile(folder_ + "/t.com", "");
  // The wait returns at the end of the input as after a line.
  for (const std::string input : {"", "anything\r\nmore\n", "no line end"}) {
    const Outcome outcome = RunWithoutTerminal({name, "100", "zz"}, {.input = input});
    EXPECT_EQ(outcome.status, 64);
    EXPECT_EQ(outcome.out, " Invalid address: zz, Hit enter");
  }
}

// 10000h is one more than four digits can hold. Summed in 32 bits without that stop, the long
// offset would end as its last eight digits, 100h, and pass. A missing file gives status 66, so 64
// shows that the offset was checked first.
TEST_F(SingleAddress, InvalidOffsetEndsBeforeTheFileIsOpened) {
  // 1FFFFFFFF reaches FFFFFFFFh, which no later digit can undo.
  for (const std::string offset : {"10000", "zz", "-", "FFFFFFFE", "1FFFFFFFF00000100"}) {
    const Outcome outcome = RunWithoutTerminal({folder_ + "/missing.com", offset, "100"});
    EXPECT_EQ(outcome.status, 64);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, kBanner + " Invalid offset: " + offset + "\r\n");
  }
}

TEST_F(SingleAddress, FilesThatCannotBeFound) {
  // A folder is reported just like a missing file, and the name is shown with the capitals it was
  // given.
  for (const std::string& name : {folder_ + "/Missing.Com", folder_}) {
    const Outcome outcome = RunWithoutTerminal({name, "100", "1234"});
    EXPECT_EQ(outcome.status, 66);
    EXPECT_EQ(outcome.out, "\r\nCould not find: " + name + "\r\n");
  }
}

TEST_F(SingleAddress, ExeNameShowsTheLoadImageOffset) {
  std::string exe(0x300, '\0');
  exe[0] = 'M', exe[1] = 'Z', exe[8] = 2;  // two paragraphs: the image begins at 200h
  // The word 1234h, low byte first, 10h past the start of the image at 200h. With offset 0 it is
  // listed at 0010.
  exe[0x210] = 0x34, exe[0x211] = 0x12;
  for (const std::string& name : {folder_ + "/prog.exe", folder_ + "/A.EXEC"}) {
    WriteFile(name, exe);
    const Outcome outcome = RunWithoutTerminal({name, "0", "1234"});
    EXPECT_EQ(outcome.out, "\r\n" + Heading("1234", name, "0000", "0200") + "  DW @ 0010     ");
  }
}

TEST_F(SingleAddress, FailedStandardOutputIsReportedOnStandardError) {
  // Small output is written at the end; a megabyte of entries while scanning.
  const std::string zeros = WriteFile(folder_ + "/zeros.com", std::string(0xF800, '\0'));
  const std::pair<std::string, std::string> cases[] = {
      {"1234", "Runtime error 002 at RunProgram.\r\n"},
      {"0", "Runtime error 002 at ScanWindow.\r\n"},
  };
  // The place in the report tells which write failed: the final one for a mere heading, or one
  // during the scan. The three unusable outputs below must not differ in status or report.
  for (const auto& [address, report] : cases) {
    const Outcome full = RunWithoutTerminal({zeros, "100", address}, {.outputPath = "/dev/full"});
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, kBanner + report);

    const Outcome pipe = RunWithoutTerminal({zeros, "100", address}, {.closedPipe = true});
    EXPECT_EQ(pipe.status, 2) << "a closed pipe is a failed write, not a signal";
    EXPECT_EQ(pipe.err, kBanner + report);

    const Outcome closed = RunWithoutTerminal({zeros, "100", address}, {.noOutput = true});
    EXPECT_EQ(closed.status, 2);
    EXPECT_EQ(closed.err, kBanner + report);
  }
}

TEST_F(SingleAddress, ClosedStandardInputFailsTheWait) {
  // An input that merely ends counts as a line and gives status 64, but a read that fails is a
  // runtime error with status 1. Standard output still works here, so the report follows the
  // prompt there.
  const Outcome outcome = RunWithoutTerminal({kDemo, "100", "zz"}, {.noInput = true});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, " Invalid address: zz, Hit enterRuntime error 001 at RunPass.\r\n");
}

TEST_F(SingleAddress, WorstCaseWritesEveryEntry) {
  const std::string zeros = WriteFile(folder_ + "/zeros.com", std::string(0xF800, '\0'));
  const Outcome outcome = RunWithoutTerminal({zeros, "100", "0"});
  EXPECT_EQ(outcome.status, 0);
  const std::string heading = "\r\n" + Heading("0000", zeros);
  // F800h bytes hold F7FFh overlapping words, the last at 100h + F7FEh = F8FEh. The exact size
  // leaves no room for line ends between the entries. Asserted first, because the substr below
  // needs at least 16 characters.
  ASSERT_EQ(outcome.out.size(), heading.size() + 0xF7FF * 16);
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - 16), "  DW @ F8FE     ");
}

TEST_F(SingleAddress, OnATerminalTheBannerStaysOffARedirectedOutput) {
  const std::string out = folder_ + "/out";
  TerminalSession session({kDemo, "100", "10D"}, {.outputPath = out});
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(session.Screen(), kBanner);
  EXPECT_EQ(ReadFile(out).substr(0, 4), "\r\n\r\n");

  TerminalSession usage({}, {.outputPath = out});
  EXPECT_EQ(usage.Wait(), 0);
  EXPECT_EQ(usage.Screen(), kBanner + kUsage);
  // Needs outputPath to be emptied at the start, as the run above left its listing in the same
  // file.
  EXPECT_EQ(ReadFile(out), "");
}

}  // namespace
}  // namespace loxa::e2e
