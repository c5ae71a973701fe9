/*
 * Feeds argument lists through Read to ReadCommandLine, with refs as the one known command, and
 * checks the Invocation that comes back. Lines that should run are judged by their shared options,
 * help and version by how their text begins, and bad lines by their whole text. No command is run
 * here, so file names such as "f" and "x" need not exist.
 */
#include "loxa/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loxa/refs.h"

namespace loxa {
namespace {

using Action = Invocation::Action;
using Names = SharedOptions::Names;

// Returns what ReadCommandLine makes of the arguments, given without the program's name. The argv
// pointers lead into this function's own copy of the strings, so they are good only until it
// returns.
Invocation Read(std::vector<std::string> arguments) {
  // The name goes in before any pointer is taken, because inserting can move the strings and leave
  // earlier data() pointers dangling.
  arguments.insert(arguments.begin(), "loxa");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  // The null ends argv as it does in main, but it is not counted in argc, which comes from
  // arguments.size().
  argv.push_back(nullptr);
  // Static, so that a pointer to the command kept in the returned Invocation still points to a
  // live object.
  static RefsCommand refs;
  // A fresh command for each call, so that nothing an earlier line stored in it reaches the next
  // test.
  refs = RefsCommand();
  Command* const commands[] = {&refs};
  return ReadCommandLine(static_cast<int>(arguments.size()), argv.data(), commands);
}

// The same options however they are written.
TEST(CommandLine, GnuFormsOfOneOption) {
  const std::vector<std::vector<std::string>> forms = {
      {"refs", "-k", "call,jmp", "10D", "f"},   {"refs", "-kcall,jmp", "10D", "f"},
      {"refs", "--kinds=call,jmp", "10D", "f"}, {"refs", "--kinds", "call,jmp", "10D", "f"},
      {"refs", "--kin=call,jmp", "10D", "f"},   {"refs", "10D", "-k", "call,jmp", "f"},
      {"refs", "10D", "f", "--kinds=call,jmp"},
  };
  // ASSERT ends the test at the first form that does not run, as its options would mean nothing.
  for (const auto& form : forms) {
    const Invocation invocation = Read(form);
    ASSERT_EQ(invocation.action, Action::Run) << form[1] << ": " << invocation.text;
    // Compared for equality, so a kind that was not asked for fails as well as a missing one.
    EXPECT_EQ(invocation.shared.kinds, KindBit(Kind::Call) | KindBit(Kind::Jmp)) << form[1];
    // Only "f" may be left here: 10D is the address and must not be counted among the files, even
    // when an option stands between the two.
    EXPECT_EQ(invocation.shared.files, std::vector<std::string>{"f"}) << form[1];
  }
}

// Starts with the defaults, then changes a few options at a time. Each Read replaces the whole of
// i, so no block depends on the one before it.
TEST(CommandLine, SharedOptions) {
  Invocation i = Read({"refs", "10D"});
  ASSERT_EQ(i.action, Action::Run);
  EXPECT_EQ(i.shared.kinds, kDefaultKinds);
  EXPECT_EQ(i.shared.files, std::vector<std::string>{"-"});
  EXPECT_EQ(i.shared.names, Names::Auto);
  // Zero is what remains when -j is absent. It cannot be asked for, since -j0 is rejected as out
  // of range.
  EXPECT_EQ(i.shared.threads, 0u);
  EXPECT_TRUE(i.shared.progress);
  EXPECT_FALSE(i.shared.json || i.shared.quiet || i.shared.walk.recursive);
  EXPECT_EQ(i.shared.image.format, ImageFormat::Auto);
  EXPECT_EQ(i.shared.image.flatOffset, 0x100);

  i = Read({"refs", "-qHr", "10D"});  // combined flags; -r without a file searches "."
  EXPECT_TRUE(i.shared.quiet && i.shared.walk.recursive && !i.shared.walk.dereference);
  EXPECT_EQ(i.shared.names, Names::Always);
  EXPECT_EQ(i.shared.files, std::vector<std::string>{"."});

  // Options stand before, between and after the files, and the files keep their order. Here -h
  // turns names off; it does not ask for help.
  i = Read({"refs", "10D", "a", "-h", "b", "--no-progress", "--json"});
  EXPECT_EQ(i.shared.names, Names::Never);
  EXPECT_EQ(i.shared.files, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(i.shared.progress);
  EXPECT_TRUE(i.shared.json);

  i = Read({"refs", "--", "10D", "-h", "--json"});  // "--" ends the options
  EXPECT_EQ(i.shared.names, Names::Auto);
  EXPECT_FALSE(i.shared.json);
  EXPECT_EQ(i.shared.files, (std::vector<std::string>{"-h", "--json"}));

  // Covers a value as the next argument (-j 3) and one joined to its flag (-o0x7C00).
  i = Read({"refs", "-j", "3", "--flat", "-o0x7C00", "10D", "x"});
  EXPECT_EQ(i.shared.threads, 3u);
  EXPECT_EQ(i.shared.image.format, ImageFormat::Flat);
  EXPECT_EQ(i.shared.image.flatOffset, 0x7C00);

  // Segments are read as hexadecimal with or without the h suffix: "10" gives 0x10, not ten, and
  // "2Ah" gives 0x2A.
  i = Read({"refs", "--mz", "--segments=10,2Ah", "1000:0", "x"});
  EXPECT_EQ(i.shared.image.format, ImageFormat::Mz);
  EXPECT_TRUE(i.shared.image.segmentsGiven);
  EXPECT_EQ(i.shared.image.segments, (std::vector<std::uint16_t>{0x10, 0x2A}));

  // -R alone must do what -r and -L do together in the next line.
  i = Read({"refs", "-R", "1"});
  EXPECT_TRUE(i.shared.walk.recursive && i.shared.walk.dereference);
  i = Read({"refs", "-rL", "-j16", "-c", "--kinds=all", "1"});
  EXPECT_TRUE(i.shared.walk.recursive && i.shared.walk.dereference);
  EXPECT_EQ(i.shared.threads, 16u);
  EXPECT_EQ(i.shared.kinds, kAllKinds);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  struct Row {
    std::vector<std::string> arguments;
    const char* begins;
  };
  // LOXA_TEST_VERSION must expand to a string literal, because it is joined to the literals on
  // both sides of it.
  const Row rows[] = {
      {{"--help"}, "Usage: loxa COMMAND"},
      {{"help"}, "Usage: loxa COMMAND"},
      {{"help", "refs"}, "Usage: loxa refs [OPTION]... ADDRESS [FILE]...\n"},
      {{"refs", "--help"}, "Usage: loxa refs [OPTION]... ADDRESS [FILE]...\n"},
      {{"refs", "G1", "--help"}, "Usage: loxa refs"},  // help wins over what is bad after it
      {{"--version"}, "loxa (LOXA) " LOXA_TEST_VERSION "\n"},
      {{"refs", "-V"}, "loxa (LOXA) " LOXA_TEST_VERSION "\n"},
  };
  for (const Row& row : rows) {
    const Invocation invocation = Read(row.arguments);
    EXPECT_EQ(invocation.action, Action::Print) << row.arguments[0];
    // rfind with position 0 can match only at the start, so it returns 0 exactly when the text
    // begins with the expected words.
    EXPECT_EQ(invocation.text.rfind(row.begins, 0), 0u) << invocation.text;
  }
  // Every option is in the help.
  const std::string help = Read({"refs", "--help"}).text;
  // The names are written out here, so a new option is checked only after it is added to this
  // list.
  for (const char* option :
       {"--kinds", "--json", "--count", "--quiet", "--with-filename", "--no-filename",
        "--recursive", "--dereference-recursive", "--follow", "--threads", "--flat", "--mz",
        "--segments", "--offset", "--no-progress", "--help", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

// The hint depends on how far reading got: once refs is known it is the usage of refs, before that
// the general one.
TEST(CommandLine, BadCommandLinesSayOneLineAndTheHint) {
  constexpr const char* kRefsHint =
      "Usage: loxa refs [OPTION]... ADDRESS [FILE]...\n"
      "Try 'loxa refs --help' for more information.\n";
  constexpr const char* kHint =
      "Usage: loxa COMMAND [OPTION]... [OPERAND]...\n"
      "Try 'loxa --help' for more information.\n";
  struct Row {
    std::vector<std::string> arguments;
    const char* line;
    const char* hint;
  };
  // The rows sit on the limits: 0 and 1025 lie just outside 1 to 1024, and offset 10000 is
  // hexadecimal, one more than FFFF. An empty item spoils a list, in the middle ("call,,jmp") or
  // at the end ("1,"). Control characters are shown as ^X, so a newline in an argument cannot
  // split the message.
  const Row rows[] = {
      {{"refs", "-Z", "1"}, "invalid option -- 'Z'", kRefsHint},
      {{"refs", "--json", "-qZ", "1"}, "invalid option -- 'Z'", kRefsHint},
      {{"refs", "--bogus", "1"}, "unrecognized option '--bogus'", kRefsHint},
      {{"refs", "--json=1", "1"}, "option '--json' doesn't allow an argument", kRefsHint},
      {{"refs", "--quiet=1", "1"}, "option '--quiet' doesn't allow an argument", kRefsHint},
      {{"refs", "1", "-k"}, "option requires an argument -- 'k'", kRefsHint},
      {{"refs", "1", "--kinds"}, "option '--kinds' requires an argument", kRefsHint},
      {{"refs", "--s", "1"}, "option '--s' is ambiguous", kRefsHint},
      {{"refs", "-k", "call,,jmp", "1"},
       "invalid kind list 'call,,jmp' (kinds: dw, call, jmp, unk, short, jcc, loop, callf, jmpf, "
       "all)",
       kRefsHint},
      {{"refs", "-kfar", "1"},
       "invalid kind list 'far' (kinds: dw, call, jmp, unk, short, jcc, loop, callf, jmpf, all)",
       kRefsHint},
      {{"refs", "-j", "x", "1"}, "invalid number of threads 'x' (1 to 1024)", kRefsHint},
      {{"refs", "-j0", "1"}, "invalid number of threads '0' (1 to 1024)", kRefsHint},
      {{"refs", "-j", "1025", "1"}, "invalid number of threads '1025' (1 to 1024)", kRefsHint},
      {{"refs", "-j", "-1", "1"}, "invalid number of threads '-1' (1 to 1024)", kRefsHint},
      {{"refs", "-o", "10000", "1"}, "invalid offset '10000'", kRefsHint},
      {{"refs", "--segments=1,", "1"}, "invalid segment list '1,'", kRefsHint},
      {{"refs"}, "missing address", kRefsHint},
      {{"refs", "12345", "f"}, "invalid address '12345'", kRefsHint},
      {{"refs", "G1", "f"}, "invalid address 'G1'", kRefsHint},
      {{"refs", "1:2:3", "f"}, "invalid address '1:2:3'", kRefsHint},
      {{"refs", "", "f"}, "invalid address ''", kRefsHint},
      {{"refs", "1\n2", "f"}, "invalid address '1^J2'", kRefsHint},  // one line whatever
      {{"refs", "--a\x1b", "f"}, "unrecognized option '--a^['", kRefsHint},
      {{}, "missing command", kHint},
      {{"bogus"}, "unknown command 'bogus'", kHint},
      {{"-x"}, "unrecognized option '-x' before the command", kHint},
      {{"help", "bogus"}, "unknown command 'bogus'", kHint},
  };
  for (const Row& row : rows) {
    const Invocation invocation = Read(row.arguments);
    EXPECT_EQ(invocation.action, Action::Fail) << row.line;
    // Equality on the whole text also catches a missing newline or anything printed twice.
    EXPECT_EQ(invocation.text, "loxa: " + std::string(row.line) + "\n" + row.hint);
  }
}

}  // namespace
}  // namespace loxa
