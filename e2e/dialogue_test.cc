// The dialogue on a pseudo-terminal, typed as a person types, and without a
// terminal, fed from standard input.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/run.h"
#include "e2e/texts.h"

namespace loxa::e2e {
namespace {

const std::string kPrompt = "\r\n\r\n Address: ";

class Dialogue : public ::testing::Test {
 protected:
  // The word 1234h at 0100h; nothing else matches 1234h.
  void SetUp() override { name_ = WriteFile(folder_ + "/t.com", "\x34\x12"); }

  // Types each answer once the prompt is on the screen; a wait after an
  // invalid answer on the way is ended with Enter.
  static void Answer(TerminalSession& session, const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) {
      for (;;) {
        const int next = session.WaitForFirst({" Address: ", ", Hit enter"});
        ASSERT_GE(next, 0) << session.Screen();
        if (next == 0) break;
        session.Type("\r");
      }
      session.Type(answer + "\r");
    }
  }

  // What each pass did, in order: the address searched, or "invalid X" for
  // the invalid-address message with its text X.
  static std::vector<std::string> Passes(const std::string& screen) {
    static const std::string kSearch = "References to: ", kInvalid = " Invalid address: ",
                             kWait = ", Hit enter";
    std::vector<std::string> passes;
    for (std::size_t at = 0;;) {
      const std::size_t search = screen.find(kSearch, at), invalid = screen.find(kInvalid, at);
      if (search == std::string::npos && invalid == std::string::npos) return passes;
      if (search < invalid) {
        at = search + kSearch.size();
        passes.push_back(screen.substr(at, 4));
      } else {
        at = invalid + kInvalid.size();
        const std::size_t end = screen.find(kWait, at);
        passes.push_back("invalid " + screen.substr(at, end - at));
      }
    }
  }

  // Runs a whole dialogue of answers, ended by an empty one.
  std::vector<std::string> Run(std::vector<std::string> arguments,
                               std::vector<std::string> answers) {
    TerminalSession session(arguments);
    answers.push_back("");
    Answer(session, answers);
    EXPECT_EQ(session.Wait(), 0) << session.Screen();
    return Passes(session.Screen());
  }

  const ScratchFolder scratch_;
  const std::string& folder_ = scratch_.Path();
  std::string name_;
};

TEST_F(Dialogue, PromptEchoSearchAndTheEmptyAnswer) {
  TerminalSession session({name_});
  Answer(session, {"1234", ""});
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(session.Screen(), kBanner + kPrompt + "1234\r\n\r\n" + Heading("1234", name_) +
                                  "  DW @ 0100     " + kPrompt + "\r\n\r\n");
}

TEST_F(Dialogue, Answers) {
  EXPECT_EQ(Run({name_}, {"ff", "FfFf", "12345", " 12", "12 ", "1234 ", "zz", "+"}),
            (std::vector<std::string>{"00FF", "FFFF", "1234", "invalid  12", "invalid 12 ", "1234",
                                      "invalid zz", "0000"}));
}

TEST_F(Dialogue, StepsWithoutAnOffsetCarryFromPassToPass) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"+", "+"}, {"0101", "0102"}},  // the first step starts from 100h
      {{"-"}, {"00FF"}},
      {{"1000", "+", "+", "-", "-", "-"}, {"1000", "1001", "1002", "1001", "1000", "0FFF"}},
      {{"FFFF", "+", "+"}, {"FFFF", "0000", "0001"}},
      {{"FFFF", "+", "-"}, {"FFFF", "0000", "FFFF"}},
      {{"zz", "+"}, {"invalid zz", "0000"}},
      {{"zz", "-"}, {"invalid zz", "FFFE"}},
      {{"0", "-", "-", "+"}, {"0000", "invalid -", "FFFE", "invalid +"}},
  };
  for (const auto& [answers, passes] : cases) EXPECT_EQ(Run({name_}, answers), passes);
}

TEST_F(Dialogue, StepsWithAnOffsetStartFromItEveryPass) {
  EXPECT_EQ(Run({name_, "200"}, {"+", "+", "-", "1234", "+"}),
            (std::vector<std::string>{"0201", "0201", "01FF", "1234", "0201"}));
  EXPECT_EQ(Run({name_, "0"}, {"-"}), (std::vector<std::string>{"invalid -"}));
  EXPECT_EQ(Run({name_, "FFFF"}, {"+"}), (std::vector<std::string>{"0000"}));
}

TEST_F(Dialogue, WaitAfterAnInvalidAnswerTakesOneLine) {
  TerminalSession session({name_});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("xyz\r");
  ASSERT_TRUE(session.WaitFor("xyz\r\n Invalid address: xyz, Hit enter"));
  session.Type("1234\r");  // discarded: no search
  ASSERT_TRUE(session.WaitFor("1234\r\n" + kPrompt));
  session.Type("\r");
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(Passes(session.Screen()), (std::vector<std::string>{"invalid xyz"}));
}

TEST_F(Dialogue, LineEditing) {
  TerminalSession session({name_});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  // Backspace as DEL and as BS; an arrow key's sequence and a control key
  // are ignored.
  session.Type(
      "12x\x7f"
      "3y\b\x1b[D\x01"
      "4\r");
  ASSERT_TRUE(session.WaitFor("12x\b \b3y\b \b4\r\n"));
  ASSERT_TRUE(session.WaitFor("References to: 1234H"));

  // At most 126 characters are taken: after the 10 of the prompt, 70 fill
  // the row, the other 56 go on the next one.
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type(std::string(130, '0') + "\r");
  ASSERT_TRUE(session.WaitFor(std::string(70, '0') + "\r\n" + std::string(56, '0') + "\r\n"));
  ASSERT_TRUE(session.WaitFor("References to: 0000H"));

  // Backspace over the end of a row goes back up to its last column.
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type(std::string(70, 'g') +
               "\x7f\x7f"
               "2\r");
  ASSERT_TRUE(session.WaitFor(std::string(70, 'g') + "\r\n\x1b[A\x1b[80G\x1b[K\b \b2"));
  ASSERT_TRUE(session.WaitFor(" Invalid address: gggg, Hit enter"));
  session.Type("\r\r");
  EXPECT_EQ(session.Wait(), 0);
}

TEST_F(Dialogue, EverySearchReadsTheFileAnew) {
  TerminalSession session({name_});
  Answer(session, {"1234"});
  ASSERT_TRUE(session.WaitFor("  DW @ 0100     "));
  WriteFile(name_, "\x90\x34\x12");
  Answer(session, {"1234", ""});
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_NE(session.Screen().find("  DW @ 0101     "), std::string::npos);
}

TEST_F(Dialogue, RedirectedStandardStreamsPlayNoPart) {
  const std::string out = folder_ + "/out";
  TerminalSession session({name_},
                          {.inputPath = WriteFile(folder_ + "/in", "5678\n\n"), .outputPath = out});
  Answer(session, {"1234", ""});
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(Passes(session.Screen()), (std::vector<std::string>{"1234"}));
  EXPECT_EQ(ReadFile(out), "");
}

TEST_F(Dialogue, FileThatCannotBeOpenedEndsTheDialogueAtItsFirstSearch) {
  const std::string missing = folder_ + "/missing.com";
  TerminalSession session({missing});
  Answer(session, {"zz", "1234"});
  EXPECT_EQ(session.Wait(), 66);
  EXPECT_TRUE(session.Screen().ends_with("1234\r\n\r\nCould not find: " + missing + "\r\n"));

  TerminalSession empty({missing});
  Answer(empty, {""});
  EXPECT_EQ(empty.Wait(), 0);
  EXPECT_EQ(empty.Screen(), kBanner + kPrompt + "\r\n\r\n");
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

TEST_F(Dialogue, BreakKeyEndsWith255AndRestoresTheTerminal) {
  for (const bool atWait : {false, true}) {
    TerminalSession session({name_});
    ASSERT_TRUE(session.WaitFor(" Address: "));
    session.Type("12");
    if (atWait) {
      session.Type("zz\r");
      ASSERT_TRUE(session.WaitFor(", Hit enter"));
    }
    session.Type("\x03");
    EXPECT_EQ(session.Wait(), 255);
    EXPECT_TRUE(session.Screen().ends_with("^C\r\n")) << session.Screen();
    EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
  }
}

TEST_F(Dialogue, TerminationSignalsRestoreTheTerminal) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    TerminalSession session({name_});
    ASSERT_TRUE(session.WaitFor(" Address: "));
    kill(session.Pid(), signal);
    EXPECT_EQ(session.Wait(), 128 + signal);
    EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
  }
}

TEST_F(Dialogue, HangUpEndsTheDialogue) {
  // By default the hang-up signal ends it, the terminal restored first.
  TerminalSession session({name_});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.HangUp();
  EXPECT_EQ(session.Wait(), 128 + SIGHUP);

  // With the signal ignored, as under nohup, the failed read of the
  // keyboard does: the fatal report on standard output.
  const std::string out = folder_ + "/out";
  TerminalSession ignoring({name_}, {.outputPath = out, .ignoreHangup = true});
  ASSERT_TRUE(ignoring.WaitFor(" Address: "));
  ignoring.HangUp();
  EXPECT_EQ(ignoring.Wait(), 1);
  EXPECT_EQ(ReadFile(out), "Runtime error 001 at InteractiveStep.\r\n");
}

TEST_F(Dialogue, SuspendKeyLeavesTheDialogueUsable) {
  TerminalSession session({name_});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("12");
  ASSERT_TRUE(session.WaitFor("12"));  // taken, so that the key does not flush it
  session.Type("\x1a");                // no job control here: the program goes on
  session.Type("34\r");
  // In the console's mode again, so that the keys show once, after the row
  // drawn anew.
  ASSERT_TRUE(session.WaitFor(" Address: 1234\r\n\r\n\r\nReferences to: 1234H"))
      << session.Screen();
  Answer(session, {""});
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
}

TEST_F(Dialogue, WithoutATerminalAnswersComeFromStandardInput) {
  const Outcome piped = RunWithoutTerminal({name_}, {.input = "1234\r\n+\rzz\nignored\n\n"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, kBanner + kPrompt + "1234\r\n\r\n" + Heading("1234", name_) +
                           "  DW @ 0100     " + kPrompt + "+\r\n\r\n" + Heading("1235", name_) +
                           kPrompt + "zz\r\n Invalid address: zz, Hit enterignored\r\n" + kPrompt +
                           "\r\n\r\n");

  // The end of the input is the empty answer, wherever it comes.
  const Outcome ended = RunWithoutTerminal({name_}, {.input = "1234\nzz\n"});
  EXPECT_EQ(ended.status, 0);
  EXPECT_TRUE(
      ended.err.ends_with("zz\r\n Invalid address: zz, Hit enter\r\n" + kPrompt + "\r\n\r\n"))
      << ended.err;
}

}  // namespace
}  // namespace loxa::e2e
