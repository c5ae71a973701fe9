// A long dialogue piped in: every pass closes what it opened and nothing
// grows with the number of passes.

#include <gtest/gtest.h>

#include <string>

#include "e2e/run.h"

namespace loxa::e2e {
namespace {

// Answers of every kind, `passes` of them, then the end of the input.
std::string Answers(int passes) {
  static const char* const kinds[] = {"1234\n", "+\n", "-\n", "zz\nEnter\n", "ffff\r\n"};
  std::string answers;
  for (int i = 0; i < passes; ++i) answers += kinds[i % 5];
  return answers;
}

TEST(Load, TenThousandAnswersWithFewDescriptorsAndConstantMemory) {
  const ScratchFolder folder;
  const std::string name = WriteFile(folder.Path() + "/t.com", "\x34\x12");
  // Three standard streams and the input file: a pass that kept its file
  // open would run out of descriptors within a few passes.
  const Streams few = {.input = Answers(10), .maxOpenFiles = 8, .peak = true};
  Streams many = few;
  many.input = Answers(10000);

  const Outcome shortRun = RunWithoutTerminal({name}, few);
  const Outcome longRun = RunWithoutTerminal({name}, many);

  ASSERT_EQ(longRun.status, 0) << longRun.err.substr(longRun.err.size() - 200);
  std::size_t searches = 0;
  for (std::size_t at = 0; (at = longRun.err.find("  DW @ 0100", at)) != std::string::npos; ++at)
    ++searches;
  EXPECT_EQ(searches, 4000u);  // "1234", and "-" back to it after "+" to 1235h
  EXPECT_EQ(longRun.err.find("Could not find"), std::string::npos);
  EXPECT_LT(longRun.peakKilobytes - shortRun.peakKilobytes, 256)
      << "peak kB: " << shortRun.peakKilobytes << " for 10 passes, " << longRun.peakKilobytes
      << " for 10,000";
}

TEST(Load, ALongDialogueOverAnExeWithFewDescriptors) {
  // An .EXE pass opens the file twice, for the header and for the image:
  // a pass that kept either open would run out of descriptors.
  const ScratchFolder folder;
  std::string exe(0x202, '\0');
  exe.replace(0, 2, "MZ");
  exe[8] = 1;  // the image from 200h
  exe.replace(0x200, 2, "\x34\x12");
  const std::string name = WriteFile(folder.Path() + "/t.exe", exe);
  const Outcome run = RunWithoutTerminal({name}, {.input = Answers(1000), .maxOpenFiles = 8});
  ASSERT_EQ(run.status, 0) << run.err.substr(run.err.size() - 200);
  std::size_t searches = 0;
  for (std::size_t at = 0; (at = run.err.find("  DW @ 0100", at)) != std::string::npos; ++at)
    ++searches;
  EXPECT_EQ(searches, 400u);
}

}  // namespace
}  // namespace loxa::e2e
