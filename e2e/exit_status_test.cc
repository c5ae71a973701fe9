// What a run tells its caller through the exit status, in both modes: 0 for
// a search made, the usage screen and a dialogue ended; 66 (EX_NOINPUT) for a
// file that cannot be opened; 64 (EX_USAGE) for an argument that makes no
// search. The runtime errors, the break key and the signals have their own
// tests.

#include <gtest/gtest.h>
#include <sysexits.h>

#include <string>
#include <vector>

#include "e2e/run.h"

namespace loxa::e2e {
namespace {

TEST(ExitStatus, OneForEachWayARunEnds) {
  const ScratchFolder folder;
  const std::string com = WriteFile(folder.Path() + "/t.com", "\x34\x12");
  const std::string missing = folder.Path() + "/missing.com";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;  // standard input, the dialogue's answers
    int status;
  };
  const Case cases[] = {
      {"the usage screen", {}, "", 0},
      {"four arguments, the usage screen", {com, "100", "1234", "5"}, "", 0},
      {"a search", {com, "100", "1234"}, "", 0},
      {"a search that finds nothing", {com, "100", "9999"}, "", 0},
      {"a file that cannot be opened", {missing, "100", "1234"}, "", EX_NOINPUT},
      {"an invalid offset", {com, "10000", "1234"}, "", EX_USAGE},
      {"an invalid address, after its wait", {com, "100", "zz"}, "\n", EX_USAGE},
      {"a step to -1", {com, "0", "-"}, "\n", EX_USAGE},
      {"an empty address argument", {com, "100", ""}, "", EX_USAGE},
      {"a dialogue ended by the empty answer", {com}, "1234\n\n", 0},
      {"an invalid answer is no end", {com}, "zz\n\n\n", 0},
      {"a dialogue whose file cannot be opened", {missing}, "1234\n", EX_NOINPUT},
      {"a dialogue ended before its first search", {missing}, "\n", 0},
      {"a dialogue with an invalid offset", {com, "zz"}, "", EX_USAGE},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunWithoutTerminal(c.arguments, {.input = c.input});
    EXPECT_EQ(outcome.status, c.status) << c.what;
  }
}

}  // namespace
}  // namespace loxa::e2e
