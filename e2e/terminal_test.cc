// The dialogue on a pseudo-terminal, held as a good line editor holds it:
// every key typed is seen once, what is on the screen is what the program
// counts, and every way out gives the terminal back with the settings it
// had. Each row is one way that a terminal was once lost, or a key or a row
// mishandled.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/run.h"
#include "e2e/texts.h"

namespace loxa::e2e {
namespace {

// The first line end closes the row in progress and the second leaves a blank line, so this text
// can directly follow an unfinished row of entries.
const std::string kPrompt = "\r\n\r\n Address: ";
const std::string kAcute = "\xC3\xA9";     // é in UTF-8
const std::string kWide = "\xE4\xB8\xAD";  // a CJK character of two columns

// For rows whose program ends without a key. An empty Drive would not do, because RunRows calls it
// unconditionally and an empty std::function throws.
void DoNothing(TerminalSession&) {}

// Compares field by field, since a memcmp of the structures would also compare padding bytes. The
// line speeds are not looked at.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// `count` DW entries for the words at `first`, `first` + `step` and so on, as
// the dialogue writes them: five to a row of 80 columns.
std::string Entries(unsigned first, unsigned count, unsigned step = 2) {
  std::string rows;
  for (unsigned i = 0; i < count; ++i) {
    // Seven characters, four digits and five blanks make 16, plus the terminating null. The mask
    // below keeps an address at four digits, so that the entry always fits.
    char entry[17];
    std::snprintf(entry, sizeof entry, "  DW @ %04X     ", (first + step * i) & 0xFFFF);
    rows += entry;
    // Five entries of 16 fill the 80 columns. A last row of fewer gets no line end: Entries(0x100,
    // 6) is 0100 to 0108, a line end, then 010A alone.
    if (i % 5 == 4) rows += "\r\n";
  }
  return rows;
}

using Drive = std::function<void(TerminalSession&)>;
using Check = std::function<void(const std::string& screen)>;

// One run of the program on a terminal. The tables fill the fields by position, so their order
// matters; a row may leave out check, which is then skipped, and first.
struct Row {
  const char* what;
  std::vector<std::string> arguments;
  TerminalSession::Options options;
  Drive drive;  // from the first prompt on, to the end of the program
  int status;
  Check check;
  // Rows that never reach the prompt of the dialogue have to name another text, or RunRows would
  // give up waiting for this one.
  std::string first = " Address: ";  // what shows before the drive starts
};

// Makes control characters readable in failure messages, as a caret and the code with bit 40h
// flipped: 1Bh becomes ^[ and 7Fh becomes ^?. Bytes from 80h up stay as they are. A line feed
// shows as ^J and still breaks the line.
std::string Visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    // Where char is signed, a byte such as E9h would be negative and pass for a control character.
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

// Runs each row in a session of its own: wait for the first text, drive, then compare the exit
// status, the terminal settings and the screen. Settings are compared after Wait, when the program
// has had its chance to restore them.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TerminalSession session(row.arguments, row.options);
    // A failed ASSERT leaves the function, so the rows after this one are not run.
    ASSERT_TRUE(session.WaitFor(row.first)) << session.Screen();
    row.drive(session);
    EXPECT_EQ(session.Wait(), row.status) << session.Screen();
    EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
    if (row.check) row.check(session.Screen());
    // HasFailure speaks of the whole test, so after one failed row the screens of the later rows
    // are printed too.
    if (::testing::Test::HasFailure())
      std::fprintf(stderr, "%s\n", Visible(session.Screen()).c_str());
  }
}

// Keys to type, each followed by a text to wait for (none when empty).
using Steps = std::vector<std::pair<std::string, std::string>>;

// Waiting for the echo between steps fixes the order of events: in {"12", "12"}, {"\x03", ""} the
// break key is not sent before 12 is on the screen. A text that fails to show is recorded, and the
// typing goes on.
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
  // Captures by value, so the drive keeps its own copy of the steps.
  return [=](TerminalSession& session) {
    TypeSteps(session, steps);
    if (sig != 0) {
      // The signal is expected to end the program, so there is no further prompt to answer.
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

// Prints the screen through Visible, because the bytes it looks for are control characters that
// would act on the terminal showing the failure.
Check ShowsNo(const std::string& bytes) {
  return [=](const std::string& screen) {
    EXPECT_EQ(screen.find(bytes), std::string::npos) << Visible(screen);
  };
}

// Both checks run even if the first fails, as they use EXPECT. Nest the calls to combine three.
Check Both(Check first, Check second) {
  return [=](const std::string& screen) {
    first(screen);
    second(screen);
  };
}

// Waits until the process is in state `state` ('S' sleeping, 'T' stopped), as
// /proc tells; false after ten seconds.
bool WaitForState(pid_t pid, char state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The line reads "pid (name) state ...", and the name may itself hold blanks or parentheses.
    // So the last parenthesis is the one to look for, and the state stands two characters after
    // it.
    const std::size_t end = stat.rfind(')');
    if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A locale of ISO 8859-1 made for the test in folder, as LOCPATH and LC_ALL;
// empty when localedef cannot make one.
std::vector<std::string> Latin1Locale(const std::string& folder) {
  const std::string path = folder + "/locales";
  const std::string command =
      "localedef -f ISO-8859-1 -i en_US " + path + "/en_US.ISO-8859-1 >/dev/null 2>&1";
  // Also empty when the folder already exists, since mkdir then fails. Callers skip their test on
  // an empty result.
  if (mkdir(path.c_str(), 0700) != 0 || std::system(command.c_str()) != 0) return {};
  // The C library keeps the path of a locale loaded from LOCPATH where the
  // leak checker of a sanitized build does not look.
  const std::string suppressions = WriteFile(folder + "/lsan", "leak:__argz_add_sep\n");
  return {"LOCPATH=" + path, "LC_ALL=en_US.ISO-8859-1",
          "LSAN_OPTIONS=suppressions=" + suppressions};
}

// The search goes on one character after each match, so overlapping matches count separately.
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
    // Each pair is 1234h with its low byte first. Read at odd positions the words are 3412h, so
    // the matches are just 0100, 0102 and so on to 010A: one more than a row of five holds.
    for (int i = 0; i < 6; ++i) words += "\x34\x12";
    six_ = WriteFile(folder_ + "/six.com", words);  // six entries for 1234h
    // Every one of the F7FFh overlapping words is 0, so a search for 0 lists 0100 to F8FE, long
    // enough for keys and signals to arrive in the middle.
    zeros_ = WriteFile(folder_ + "/zeros.com", std::string(0xF800, '\0'));
  }

  const ScratchFolder scratch_;
  const std::string& folder_ = scratch_.Path();
  std::string six_, zeros_;
};

TEST_F(Terminal, SignalsEndTheProgramWithTheTerminalRestored) {
  // An end by signal n is expected as 128 + n, so SIGQUIT, number 3, gives 131. The break key and
  // SIGINT differ: they end with 255 after writing ^C and a line end, whatever the terminal's
  // signal settings were before.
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
      {"SIGSTKFLT at the prompt", {six_}, {}, Typed({{"1", "1"}}, SIGSTKFLT), 128 + SIGSTKFLT},
      {"SIGPWR at the prompt", {six_}, {}, Typed({{"1", "1"}}, SIGPWR), 128 + SIGPWR},
      {"the first real-time signal", {six_}, {}, Typed({{"1", "1"}}, SIGRTMIN), 128 + SIGRTMIN},
      {"the last real-time signal", {six_}, {}, Typed({{"1", "1"}}, SIGRTMAX), 128 + SIGRTMAX},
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
      {"Ctrl-C on a terminal whose signal keys were turned off",
       {six_},
       {.signalKeysOff = true},
       Ending({{"12", "12"}, {"\x03", ""}}),
       255,
       [](const std::string& screen) { EXPECT_TRUE(screen.ends_with("12^C\r\n")) << screen; }},
      {"Ctrl-C on a terminal whose break key was undefined",
       {six_},
       {.breakKeyUndefined = true},
       Ending({{"12", "12"}, {"\x03", ""}}),
       255,
       [](const std::string& screen) { EXPECT_TRUE(screen.ends_with("12^C\r\n")) << screen; }},
      {"SIGTSTP that came in ignored stays ignored",
       {six_},
       {.ignoreSuspend = true},
       [](TerminalSession& session) {
         // Asked at the prompt, when the program has already set up its terminal. The empty answer
         // then ends the dialogue with status 0.
         EXPECT_TRUE(session.Ignores(SIGTSTP));
         session.Type("\r");
       },
       0},
  });
}

TEST_F(Terminal, KeysAreTakenAsTyped) {
  // Some strings are split because a hexadecimal escape takes all the hexadecimal digits that
  // follow: "\x1b0d" would be a single escape. An answer is cut to four bytes, so 1, the two bytes
  // of é and 0 remain of "1é0d". Backspace takes both bytes of é but erases one column, and the 2
  // typed next makes the answer 12, shown as 0012H.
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
         // Compares the whole screen, so an echo of 12 inside the listing would show up. Step 1
         // lists the overlapping words; F7FFh entries leave two in the last row, which the prompt
         // then closes. The search for 0012 finds nothing, so its heading is followed directly by
         // the next prompt.
         EXPECT_EQ(screen, kBanner + kPrompt + "0\r\n\r\n" + Heading("0000", zeros_) +
                               Entries(0x100, 0xF7FF, 1) + kPrompt + "12\r\n\r\n" +
                               Heading("0012", zeros_) + kPrompt + "\r\n\r\n");
       }},
  });
}

TEST_F(Terminal, RowsAreThoseOfAnEightyColumnScreen) {
  const std::string answer(40, 'g');
  // At 40 columns two entries take 32, and the third is cut after the 8 characters "  DW @ 0",
  // with 104 on the next row. At 120 columns the line end still comes after five entries.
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
      {"a resize takes effect at once",
       {six_},
       {},
       [&answer](TerminalSession& session) {
         // The prompt is already on the screen and the keys come after the resize, so they must
         // wrap at the new width.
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
  // Split so that b, c and d are not read as further digits of the escapes. The name holds DEL, a
  // lone byte 9Bh, and C2h 9Bh, which is U+009B in UTF-8.
  const std::string odd = WriteFile(folder_ +
                                        "/a\x7f"
                                        "b\x9b"
                                        "c\xc2\x9b"
                                        "d.com",
                                    "\x34\x12");
  const std::string out = folder_ + "/out";
  // Names and arguments are made printable on the terminal only; a redirected standard output gets
  // the bytes of the name unchanged. /proc/self/mem can be opened, but reading at its start fails
  // since nothing is mapped there, so the error comes after the heading. In the last row 1234 is
  // due twice, as echo and in the heading; a third would be a double echo.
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
      {"DEL, a raw 9Bh and U+009B in a name show as ^?, ? and ?",
       {odd},
       {},
       Typed({{"1234\r", "  DW @ 0100"}}),
       0,
       Both(Shows("found in " + folder_ + "/a^?b?c?d.com, Offset"),
            Both(ShowsNo("\x7f"), ShowsNo("\x9b")))},
      {"and after \"Could not find: \"",
       {odd + "x"},
       {},
       Ending({{"1234\r", ""}}),
       66,
       Both(Shows("Could not find: " + folder_ + "/a^?b?c?d.comx\r\n"),
            Both(ShowsNo("\x7f"), ShowsNo("\x9b")))},
      {"standard output keeps them",
       {odd, "100", "1234"},
       {.outputPath = out},
       DoNothing,
       0,
       [&](const std::string&) {
         EXPECT_NE(ReadFile(out).find("found in " + odd + ", Offset"), std::string::npos);
       },
       "refer to an address"},
      {"an offset argument cannot control the terminal",
       {six_, "\x1b[2J"},
       {},
       DoNothing,
       64,
       Both(Shows(" Invalid offset: ^[[2J\r\n"), ShowsNo("\x1b[2J")),
       "Invalid offset"},
      {"a fatal error in the middle of the dialogue",
       {"/proc/self/mem"},
       {},
       Ending({{"1234\r", ""}}),
       1,
       Shows("1234\r\n\r\n" + Heading("1234", "/proc/self/mem") +
             "Runtime error 001 at SearchFile.\r\n")},
      {"a terminal on standard input, though not the controlling one, echoes once",
       {six_},
       {.notControlling = true},
       Typed({{"1234\r", "References to: 1234H"}}),
       0,
       [](const std::string& screen) { EXPECT_EQ(Count(screen, "1234"), 2u) << screen; }},
  });
}

TEST_F(Terminal, InheritedSettingsChangeNoKeyAndNoByteWritten) {
  // IGNCR would drop the CR that Enter sends. ISTRIP would turn the bytes C3h A9h of é into 43h
  // 29h, the characters C and ). OCRNL, which needs OPOST to work, would make each CR LF into two
  // line feeds.
  RunRows({
      {"Enter is taken though the terminal ignored CR",
       {six_},
       {.inputFlags = IGNCR},
       Typed({{"1234\r", "References to: 1234H"}}),
       0},
      {"keys keep their eighth bit though the terminal stripped it",
       {six_},
       {.inputFlags = ISTRIP},
       Typed({{kAcute + "\r", " Invalid address: " + kAcute + ", Hit enter"}, {"\r", ""}}),
       0},
      {"CR reaches the screen as CR though the terminal made it LF",
       {six_},
       {.outputFlags = OPOST | OCRNL},
       Typed({{"1234\r", "References to: 1234H"}}),
       0,
       Shows("1234\r\n\r\n" + Heading("1234", six_) + Entries(0x100, 6) + kPrompt)},
  });
}

TEST_F(Terminal, BreakKeyAtTheWaitOfOneSearchShowsOneCaretC) {
  // The terminal is in its own mode and has echoed the key itself.
  RunRows({
      {"Ctrl-C at the wait of one search",
       {six_, "100", "zz"},
       {},
       Ending({{"\x03", ""}}),
       255,
       [](const std::string& screen) {
         // Unlike in the dialogue, a ^C written by the program would be the second one here.
         EXPECT_EQ(Count(screen, "^C"), 1u) << screen;
         EXPECT_TRUE(screen.ends_with("^C\r\n")) << screen;
       },
       ", Hit enter"},
  });
}

TEST_F(Terminal, FunctionKeysOfTheCommonTerminalsArePassedOverWhole) {
  // No single simple rule for the end of a sequence fits all of these. Stopping at the first byte
  // from 40h up after the opening bracket would leave the A of "\x1b[[A" in the answer, and would
  // run past the $ of "\x1b[7$" and swallow the 0d typed after it.
  const char* const keys[] = {
      "\x1bOP",    "\x1b[15~", "\x1b[1;2P", "\x1b[15;5~", "\x1bOH",  "\x1b[H",   // xterm
      "\x1b[1;5D", "\x1b[Z",                                                     // xterm
      "\x1b[[A",   "\x1b[[E",  "\x1b[1~",   "\x1b[4~",                           // linux
      "\x1b[11~",  "\x1b[7~",  "\x1b[7$",   "\x1b[2$",    "\x1b[7^", "\x1b[7@",  // rxvt
      "\x1bOa",    "\x1b[a",                                                     // rxvt
      "\x1bO2P",   "\x1bO5Q",                                                    // konsole
      "\x1b[17~",  "\x1b[28~", "\x1b[3~",                                        // vt220, screen
  };
  // One session serves all the keys, so a sequence that upsets the state of the input would also
  // spoil the answers after it.
  TerminalSession session({six_});
  for (const std::string key : keys) {
    SCOPED_TRACE(Visible(key));
    ASSERT_TRUE(session.WaitFor(" Address: ")) << Visible(session.Screen());
    // The key comes in the middle of an answer: a byte left over, or a byte too many taken,
    // changes 10d in the echo and in the heading.
    session.Type("1" + key + "0d\r");
    ASSERT_TRUE(session.WaitFor("10d\r\n\r\n\r\nReferences to: 010DH"))
        << Visible(session.Screen());
  }
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("\r");
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
}

TEST_F(Terminal, CharactersAsTheLocaleAndTheTerminalCountThem) {
  const std::vector<std::string> latin1 = Latin1Locale(folder_);
  if (latin1.empty()) GTEST_SKIP() << "localedef cannot make an ISO 8859-1 locale";
  // In ISO 8859-1 these are two characters, a letter and a control character, so C2h is kept and
  // 9Bh shows as ?. In UTF-8 the pair is one control character and shows as a single ?.
  const std::string name = WriteFile(folder_ + "/n\xc2\x9b.com", "\x34\x12");
  // The prompt takes 10 columns and these 69, so a character of two columns does not fit and must
  // move to the next row whole.
  const std::string row(69, 'g');  // after the prompt, one column is left
  RunRows({
      {"under ISO 8859-1 a byte from A0h up is a character of its own",
       {six_},
       {.environment = latin1},
       Typed({{"\xE9\xB5\r", " Invalid address: \xE9\xB5, Hit enter"}, {"\r", ""}}),
       0},
      {"and in a name 80h to 9Fh are its control characters",
       {name},
       {.environment = latin1},
       Typed({{"1234\r", "  DW @ 0100"}}),
       0,
       Both(Shows("found in " + folder_ + "/n\xc2?.com, Offset"), ShowsNo("\x9b"))},
      {"under C a character of CJK takes the two columns the terminal gives it",
       {six_},
       {.environment = {"LC_ALL=C"}},
       Typed({{row + kWide + "\r", ", Hit enter"}, {"\r", ""}}),
       0,
       Shows(row + "\r\n" + kWide + "\r\n")},
  });
}

TEST_F(Terminal, ADumbTerminalGetsNoControlSequence) {
  // With the 10 columns of the prompt this makes 80. The first Backspace would have to go back up
  // a row, which takes a control sequence, so the line is written again with 69 characters. The
  // second stays in its row and needs just "\b \b".
  const std::string row(70, 'g');  // fills the row after the prompt
  for (const std::vector<std::string>& environment :
       {std::vector<std::string>{"TERM=dumb"}, std::vector<std::string>{"TERM"}}) {
    SCOPED_TRACE(environment[0]);
    RunRows({
        {"Backspace up a row draws the line anew on a new row",
         {six_},
         {.environment = environment},
         Typed({{row + "\x7f\x7f"
                       "2\r",
                 ", Hit enter"},
                {"\r", ""}}),
         0,
         Both(Shows("\r\n\r\n Address: " + row.substr(1) + "\b \b2\r\n"), ShowsNo("\x1b"))},
        {"and so does a resize",
         {six_},
         {.environment = environment},
         [](TerminalSession& session) {
           // Both characters must be on the screen before the resize, or the line drawn anew might
           // not hold them yet.
           TypeSteps(session, {{"gg", "gg"}});
           session.Resize(40);
           Typed({{"g\r", ", Hit enter"}, {"\r", ""}})(session);
         },
         0,
         Both(Shows(" Address: gg\r\n Address: ggg\r\n"), ShowsNo("\x1b"))},
    });
  }
}

TEST_F(Terminal, KeysBeyondTheFinalAnswerStayForTheShell) {
  TerminalSession session({six_});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  // The first CR is the empty answer that ends the dialogue; the rest is typed before the program
  // can have ended.
  session.Type("\recho left\r");
  EXPECT_EQ(session.Wait(), 0);
  // The CR typed last is read back as a line feed, the line end that a shell reading lines
  // expects.
  EXPECT_EQ(session.Leftover(), "echo left\n");
  EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
}

TEST_F(Terminal, AFifoWaitingForItsWriterOutlastsAStop) {
  const std::string fifo = folder_ + "/pipe.com";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TerminalSession session({fifo});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("1234\r");
  ASSERT_TRUE(session.WaitFor("1234\r\n"));
  // Now in open, waiting for a writer: stopped and continued there.
  ASSERT_TRUE(WaitForState(session.Pid(), 'S'));
  kill(session.Pid(), SIGSTOP);
  // A SIGCONT sent earlier would discard a stop signal still pending, and the program would never
  // have been stopped.
  ASSERT_TRUE(WaitForState(session.Pid(), 'T'));
  kill(session.Pid(), SIGCONT);
  int writer = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Opening succeeds once the program has the reading end open or waits in open for it. Had the
  // stop made its open fail for good, no reader would come and the loop would end at the deadline
  // with writer still negative.
  while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO while nobody reads
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(writer, 0) << Visible(session.Screen());
  EXPECT_EQ(write(writer, "\x34\x12", 2), 2);
  // Gives the reader its end of file; with the writing end open it would go on waiting for more
  // bytes.
  close(writer);
  EXPECT_TRUE(session.WaitFor("  DW @ 0100")) << Visible(session.Screen());
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("\r");
  EXPECT_EQ(session.Wait(), 0);
}

TEST_F(Terminal, AContinueDuringAListingPutsTheConsolesModeBackBeforeItEnds) {
  TerminalSession session({zeros_});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("0\r");
  ASSERT_TRUE(session.WaitFor("  DW @ 0100"));
  // As a shell leaves the terminal while the program is stopped.
  session.SetSettings(session.SettingsBefore());
  // The program was not stopped here. SIGCONT is delivered all the same, and it must be enough to
  // make the program set its own mode again.
  kill(session.Pid(), SIGCONT);
  bool back = false;
  // Looks at the settings after each further entry until line input and echo are both off again.
  while (!back && session.WaitFor("  DW @ "))
    back = (session.Settings().c_lflag & (ICANON | ECHO)) == 0;
  EXPECT_TRUE(back);
  // F8FE is the last entry, so its absence proves that the mode came back while the listing was
  // still running.
  EXPECT_EQ(session.Screen().find("  DW @ F8FE"), std::string::npos) << "only at the end";
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("\r");
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
}

// The addresses of the whole DW entries on the screen, in the order written.
std::vector<unsigned> EntryAddresses(const std::string& screen) {
  static const std::string kEntry = "  DW @ ";
  std::vector<unsigned> addresses;
  for (std::size_t at = screen.find(kEntry); at != std::string::npos;
       at = screen.find(kEntry, at + 1)) {
    // An entry cut short at the end of the screen, or broken by a line end within its digits, is
    // not whole and is passed over.
    const std::string digits = screen.substr(at + kEntry.size(), 4);
    if (digits.size() == 4 && digits.find_first_not_of("0123456789ABCDEF") == std::string::npos)
      addresses.push_back(static_cast<unsigned>(std::stoul(digits, nullptr, 16)));
  }
  return addresses;
}

TEST_F(Terminal, TheSuspendKeyDuringAListingLosesNoEntryAndDropsTheKeysTypedAhead) {
  // Under a leader, as under a shell with job control: the key stops it.
  TerminalSession session({zeros_}, {.underLeader = true});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("0\r");
  ASSERT_TRUE(session.WaitFor("  DW @ 0100"));
  // Signals go to this group's number, since the session has a leader above the program. As a
  // process number it names the program itself, provided that the program leads its own group.
  const pid_t program = session.ForegroundGroup();
  // kill with 0 or a negative number would reach whole groups of processes, the test's own among
  // them.
  ASSERT_GT(program, 0);
  // Nothing is read here meanwhile, so the program soon waits in a write
  // with the terminal's output queue full when the key comes. The keys
  // typed ahead of it are discarded, as the terminal discards them, so that
  // a shell would not read them.
  ASSERT_TRUE(WaitForState(program, 'S'));
  session.Type("12\r\x1a");
  ASSERT_TRUE(WaitForState(program, 'T'));
  kill(program, SIGCONT);
  ASSERT_TRUE(session.WaitFor(" Address: ")) << "no prompt after the listing";
  session.Type("\r");
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
  // The keys typed ahead must not turn up as an answer at the prompt after the listing.
  EXPECT_EQ(session.Screen().find("Address: 12"), std::string::npos);
  // Every entry from 0101h to F8FEh follows the one before, or comes again
  // where a row is drawn anew.
  const std::vector<unsigned> addresses = EntryAddresses(session.Screen());
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(addresses.back(), 0xF8FEu);
  // A step forward is at most one, while repeats and steps back are allowed: after 0105 both 0101
  // and 0106 pass, but 0107 does not. As the last address is F8FE, no address between the first
  // and the last can be missing. The first gap ends the test, or one loss could bring a flood of
  // messages.
  for (std::size_t i = 1; i < addresses.size(); ++i)
    ASSERT_LE(addresses[i], addresses[i - 1] + 1)
        << "entries lost after " << std::hex << addresses[i - 1];
}

TEST_F(Terminal, AHangUpEndsTheProgramAsSIGHUPDoesAndWritesNothing) {
  // The shell that led the session ignores the hang-up and passes it on to
  // nobody, as a closed window often leaves it: the program learns of it
  // from the terminal alone.
  const std::string out = folder_ + "/out";
  TerminalSession session({six_}, {.outputPath = out, .underLeader = true});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  // Half an answer is pending at the hang-up. Were it taken as complete, the search for 12 would
  // write a heading to the output file, which is checked to be empty.
  session.Type("12");
  ASSERT_TRUE(session.WaitFor("12"));
  session.HangUp();
  EXPECT_EQ(session.Wait(), 128 + SIGHUP);
  EXPECT_EQ(ReadFile(out), "");
}

TEST_F(Terminal, AHangUpOfATerminalOnStandardInputOnlyEndsTheProgramSoToo) {
  // No controlling terminal (setsid -w): the answers come from standard
  // input, a terminal, whose window is then closed.
  const std::string out = folder_ + "/out";
  // The kernel sends SIGHUP for a closed terminal to the session that it controls, so none comes
  // here. The program has to notice the loss on its input and still end as if by that signal.
  TerminalSession session({six_}, {.outputPath = out, .notControlling = true});
  ASSERT_TRUE(session.WaitFor(" Address: "));
  session.Type("12");
  ASSERT_TRUE(session.WaitFor("12"));
  session.HangUp();
  EXPECT_EQ(session.Wait(), 128 + SIGHUP);
  EXPECT_EQ(ReadFile(out), "");
}

TEST(NoTerminal, AnAnswerCannotControlTheScreen) {
  const ScratchFolder folder;
  const std::string name = WriteFile(folder.Path() + "/t.com", "");
  // The three lines are the answer, the line for "Hit enter" and the empty answer that ends the
  // dialogue. The status is 0 despite the invalid address, where a single search would give 64.
  const Outcome outcome = RunWithoutTerminal({name}, {.input = "\x1b[2J\n\n\n"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.err.find(" Address: ^[[2J\r\n Invalid address: ^[[2J, Hit enter"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos);
}

TEST(NoTerminal, CharactersOutsideAsciiAreKeptAsOnATerminal) {
  const ScratchFolder folder;
  const std::string name = WriteFile(folder.Path() + "/t.com", "");
  // Cut to four bytes just as on the terminal: 1, the two bytes of é and 0, without the d.
  const Outcome outcome = RunWithoutTerminal({name}, {.input = "1" + kAcute + "0d\n\n\n"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.err.find(" Invalid address: 1" + kAcute + "0, Hit enter"), std::string::npos)
      << outcome.err;
}

}  // namespace
}  // namespace loxa::e2e
