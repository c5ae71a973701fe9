// The dialogue on a pseudo-terminal, held as a good line editor holds it:
// every key typed is seen once, what is on the screen is what the program
// counts, and every way out gives the terminal back with the settings it
// had. Each row is one way that a terminal was once lost, or a key or a row
// mishandled.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/run.h"
#include "e2e/texts.h"

namespace loxa::e2e {
namespace {

const std::string kPrompt = "\r\n\r\n Address: ";
const std::string kAcute = "\xC3\xA9";  // é in UTF-8

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// `count` DW entries for the words at `first`, `first` + `step` and so on, as
// the dialogue writes them: five to a row of 80 columns.
std::string Entries(unsigned first, unsigned count, unsigned step = 2) {
  std::string rows;
  for (unsigned i = 0; i < count; ++i) {
    char entry[17];
    std::snprintf(entry, sizeof entry, "  DW @ %04X     ", (first + step * i) & 0xFFFF);
    rows += entry;
    if (i % 5 == 4) rows += "\r\n";
  }
  return rows;
}

using Drive = std::function<void(TerminalSession&)>;
using Check = std::function<void(const std::string& screen)>;

struct Row {
  const char* what;
  std::vector<std::string> arguments;
  TerminalSession::Options options;
  Drive drive;  // from the first prompt on, to the end of the program
  int status;
  Check check;
};

std::string Visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code != 0x7F) {
      shown.push_back(c);
      continue;
    }
    shown.push_back('^');
    shown.push_back(static_cast<char>(code ^ 0x40));
    if (c == '\n') shown.push_back('\n');
  }
  return shown;
}

void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TerminalSession session(row.arguments, row.options);
    ASSERT_TRUE(session.WaitFor(" Address: ")) << session.Screen();
    row.drive(session);
    EXPECT_EQ(session.Wait(), row.status) << session.Screen();
    EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
    if (row.check) row.check(session.Screen());
    if (::testing::Test::HasFailure())
      std::fprintf(stderr, "%s\n", Visible(session.Screen()).c_str());
  }
}

// Keys to type, each followed by a text to wait for (none when empty).
using Steps = std::vector<std::pair<std::string, std::string>>;

void TypeSteps(TerminalSession& session, const Steps& steps) {
  for (const auto& [keys, shows] : steps) {
    session.Type(keys);
    if (!shows.empty()) {
      EXPECT_TRUE(session.WaitFor(shows)) << session.Screen();
    }
  }
}

// Types the steps, then sends sig; without one, ends the dialogue with the
// empty answer at the next prompt.
Drive Typed(const Steps& steps, int sig = 0) {
  return [=](TerminalSession& session) {
    TypeSteps(session, steps);
    if (sig != 0) {
      kill(session.Pid(), sig);
      return;
    }
    EXPECT_TRUE(session.WaitFor(" Address: ")) << session.Screen();
    session.Type("\r");
  };
}

// Types the steps, the last of which ends the program by itself.
Drive Ending(const Steps& steps) {
  return [=](TerminalSession& session) { TypeSteps(session, steps); };
}

Check Shows(const std::string& text) {
  return
      [=](const std::string& screen) { EXPECT_NE(screen.find(text), std::string::npos) << screen; };
}

std::size_t Count(const std::string& screen, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
    ++n;
  return n;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string words;
    for (int i = 0; i < 6; ++i) words += "\x34\x12";
    six_ = WriteFile(folder_ + "/six.com", words);  // six entries for 1234h
    zeros_ = WriteFile(folder_ + "/zeros.com", std::string(0xF800, '\0'));
  }

  const ScratchFolder scratch_;
  const std::string& folder_ = scratch_.Path();
  std::string six_, zeros_;
};

TEST_F(Terminal, SignalsEndTheProgramWithTheTerminalRestored) {
  RunRows({
      {"Ctrl-\\ at the prompt", {six_}, {}, Ending({{"12", "12"}, {"\x1c", ""}}), 128 + SIGQUIT},
      {"Ctrl-\\ at the wait",
       {six_},
       {},
       Ending({{"zz\r", ", Hit enter"}, {"\x1c", ""}}),
       128 + SIGQUIT},
      {"SIGUSR1 at the prompt", {six_}, {}, Typed({{"1", "1"}}, SIGUSR1), 128 + SIGUSR1},
      {"SIGALRM at the prompt", {six_}, {}, Typed({{"1", "1"}}, SIGALRM), 128 + SIGALRM},
      {"SIGSEGV at the prompt", {six_}, {}, Typed({}, SIGSEGV), 128 + SIGSEGV},
      {"Ctrl-C at the prompt",
       {six_},
       {},
       Ending({{"12", "12"}, {"\x03", ""}}),
       255,
       [](const std::string& screen) { EXPECT_TRUE(screen.ends_with("12^C\r\n")) << screen; }},
      {"SIGINT during a long listing: ^C too, though no key was echoed",
       {zeros_},
       {},
       Typed({{"0\r", "  DW @ 0100"}}, SIGINT),
       255,
       [](const std::string& screen) { EXPECT_TRUE(screen.ends_with("^C\r\n")) << screen; }},
      {"SIGTSTP that came in ignored stays ignored",
       {six_},
       {.ignoreSuspend = true},
       [](TerminalSession& session) {
         EXPECT_TRUE(session.Ignores(SIGTSTP));
         session.Type("\r");
       },
       0},
  });
}

TEST_F(Terminal, KeysAreTakenAsTyped) {
  RunRows({
      {"a lone Escape drops itself alone",
       {six_},
       {},
       Typed({{"1\x1b"
               "0d\r",
               "References to: 010DH"}}),
       0},
      {"Escape then Enter is Enter", {six_}, {}, Typed({{"10d\x1b\r", "References to: 010DH"}}), 0},
      {"a sequence is passed over whole",
       {six_},
       {},
       Typed({{"1\x1b[1;5D\x1bOP"
               "0d\r",
               "References to: 010DH"}}),
       0},
      {"a character outside ASCII is part of the answer",
       {six_},
       {},
       Typed({{kAcute + "\r", " Invalid address: " + kAcute + ", Hit enter"}, {"\r", ""}}),
       0},
      {"its bytes count toward the four",
       {six_},
       {},
       Typed(
           {{"1" + kAcute + "0d\r", " Invalid address: 1" + kAcute + "0, Hit enter"}, {"\r", ""}}),
       0},
      {"Backspace removes it whole",
       {six_},
       {},
       Typed({{"1" + kAcute + "\x7f" + "2\r", "References to: 0012H"}}),
       0,
       Shows("1" + kAcute + "\b \b2\r\n")},
      {"keys typed during a listing wait for the next prompt, unechoed",
       {zeros_},
       {},
       Typed({{"0\r", "  DW @ 0100"}, {"12\r", kPrompt + "12\r\n"}}),
       0,
       [this](const std::string& screen) {
         EXPECT_EQ(screen, kBanner + kPrompt + "0\r\n\r\n" + Heading("0000", zeros_) +
                               Entries(0x100, 0xF7FF, 1) + kPrompt + "12\r\n\r\n" +
                               Heading("0012", zeros_) + kPrompt + "\r\n\r\n");
       }},
  });
}

TEST_F(Terminal, RowsAreThoseOfAnEightyColumnScreen) {
  const std::string answer(40, 'g');
  RunRows({
      {"a wider terminal still has rows of 80 columns",
       {six_},
       {.columns = 120},
       Typed({{"1234\r", "References to: 1234H"}}),
       0,
       Shows(Heading("1234", six_) + Entries(0x100, 6) + kPrompt)},
      {"a narrower one wraps at its width",
       {six_},
       {.columns = 40},
       Typed({{"1234\r", "References to: 1234H"}}),
       0,
       Shows("\r\n  DW @ 0100       DW @ 0102       DW @ 0\r\n104       DW @ 0106")},
      {"a resize takes effect at the next key",
       {six_},
       {},
       [&answer](TerminalSession& session) {
         session.Resize(40);
         Typed({{answer + "\r", ", Hit enter"}, {"\r", ""}})(session);
       },
       0,
       // " Address: " and 30 keys fill the row of 40.
       Shows(" Address: " + answer.substr(0, 30) + "\r\n" + answer.substr(30) + "\r\n")},
  });
}

TEST_F(Terminal, WhatTheProgramShows) {
  const std::string name = WriteFile(folder_ + "/a\x1b]0;title\x07z.com", "\x34\x12");
  const std::string missing = folder_ + "/\x1b[2Jgone.com";
  RunRows({
      {"a name cannot send control sequences to the terminal",
       {name},
       {},
       Typed({{"1234\r", "  DW @ 0100"}}),
       0,
       [&](const std::string& screen) {
         EXPECT_NE(screen.find("found in " + folder_ + "/a^[]0;title^Gz.com, Offset"),
                   std::string::npos)
             << screen;
         EXPECT_EQ(screen.find("\x1b]0;"), std::string::npos);
       }},
      {"nor when it cannot be found",
       {missing},
       {},
       Ending({{"1234\r", ""}}),
       66,
       Shows("Could not find: " + folder_ + "/^[[2Jgone.com\r\n")},
      {"a terminal on standard input, though not the controlling one, echoes once",
       {six_},
       {.notControlling = true},
       Typed({{"1234\r", "References to: 1234H"}}),
       0,
       [](const std::string& screen) { EXPECT_EQ(Count(screen, "1234"), 2u) << screen; }},
  });
}

TEST(NoTerminal, CharactersOutsideAsciiAreKeptAsOnATerminal) {
  const ScratchFolder folder;
  const std::string name = WriteFile(folder.Path() + "/t.com", "");
  const Outcome outcome = RunWithoutTerminal({name}, {.input = "1" + kAcute + "0d\n\n\n"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.err.find(" Invalid address: 1" + kAcute + "0, Hit enter"), std::string::npos)
      << outcome.err;
}

}  // namespace
}  // namespace loxa::e2e
