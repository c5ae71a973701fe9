// loxa as its users run it: the command line, the output formats, many
// files, standard input and pipes, the errors and the exit statuses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run.h"

namespace loxa::e2e {
namespace {

// A flat image with a reference of every kind to 0110h (at offset 100h).
const std::string kEveryKind = Bytes({
    0xE8, 0x0D, 0x00,              // 0100 call 0110
    0x10, 0x01,                    // 0103 dw 0110
    0xEB, 0x09,                    // 0105 short 0110
    0x74, 0x07,                    // 0107 jcc (JE) 0110
    0xE2, 0x05,                    // 0109 loop 0110
    0x0F, 0x84, 0x01, 0x00,        // 010B jcc (JE near) 0110
    0x9A, 0x10, 0x01, 0x00, 0x00,  // 010F callf 0000:0110, and at 0110 dw 0110
    0xE9, 0xF9, 0xFF,              // 0114 jmp 0110
});
const std::string kEveryKindText =
    "0100  call   0110       E80D00\n"
    "0103  dw     0110       1001\n"
    "0105  short  0110       EB09\n"
    "0107  jcc    0110       7407\n"
    "0109  loop   0110       E205\n"
    "010B  jcc    0110       0F840100\n"
    "010F  callf  0000:0110  9A10010000\n"
    "0110  dw     0110       1001\n"
    "0114  jmp    0110       E9F9FF\n";

// An MZ program: a header of 20h bytes, a load module of 30h bytes whose
// entry segment is 2 (base 20h); a call in segment 0 to 0000:0010, a call in
// segment 2 to 0002:0008 (linear 28h), and a word 0028h.
std::string MzProgram() {
  std::string header = Bytes({'M', 'Z', 0x50, 0, 1, 0, 0, 0, 2, 0, 0,    0, 0xFF, 0xFF,
                              0,   0,   0,    0, 0, 0, 0, 0, 2, 0, 0x1C, 0, 0,    0});
  header.resize(0x20, '\0');
  std::string module(0x30, '\x90');
  module.replace(0x00, 3, Bytes({0xE8, 0x0D, 0x00}));
  module.replace(0x10, 2, Bytes({0x28, 0x00}));
  module.replace(0x20, 3, Bytes({0xE8, 0x05, 0x00}));
  return header + module;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

class LoxaTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = scratch_.Path() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return WriteFile(path, bytes);
  }
  ScratchFolder scratch_;
};

// ---- The command line ---------------------------------------------------

TEST_F(LoxaTest, ABadCommandLineSaysOneLineAndTheHintAndOpensNoFile) {
  // A pipe that nobody writes: opening it would wait for ever.
  const std::string fifo = scratch_.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> rows = {
      {"refs", "-Z", "10D", fifo},
      {"refs", "--bogus", "10D", fifo},
      {"refs", "-k", "bogus", "10D", fifo},
      {"refs", "12345", fifo},
      {"refs", "G1", fifo},
      {"refs", "1:2:3", fifo},
      {"refs", "", fifo},
      {"refs", "10D", fifo, "-j"},
      {"refs", "-o", "G", "10D", fifo},
      {"refs", "--segments=", "10D", fifo},
      {"bogus", fifo},
      {"-k", "10D", fifo},
      {"help", "refs", fifo},
  };
  for (const auto& row : rows) {
    const Outcome outcome = RunLoxa(row);
    EXPECT_EQ(outcome.status, 2) << row[1];
    EXPECT_EQ(outcome.out, "") << row[1];
    const std::vector<std::string> lines = Lines(outcome.err);
    ASSERT_EQ(lines.size(), 3u) << outcome.err;
    EXPECT_EQ(lines[0].rfind("loxa: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Usage: loxa ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("Try 'loxa ", 0), 0u) << lines[2];
  }
}

TEST_F(LoxaTest, HelpAndVersionGoToStandardOutput) {
  const std::vector<std::vector<std::string>> rows = {
      {"--help"}, {"help", "refs"}, {"refs", "--help"}, {"--version"}, {"refs", "--version"}};
  for (const auto& row : rows) {
    const Outcome outcome = RunLoxa(row);
    EXPECT_EQ(outcome.status, 0) << row[0];
    EXPECT_EQ(outcome.err, "") << row[0];
    EXPECT_TRUE(outcome.out.rfind("Usage: loxa ", 0) == 0 ||
                outcome.out == "loxa (LOXA) " LOXA_TEST_VERSION "\n")
        << outcome.out;
  }
  // Help that cannot be written is an error.
  EXPECT_EQ(RunLoxa({"--help"}, Streams{.noOutput = true}).status, 2);
}

TEST_F(LoxaTest, OptionsWrittenInEveryGnuFormGiveOneOutput) {
  const std::string f = File("f.com", kEveryKind);
  const std::string expected =
      "0100  call   0110  E80D00\n"
      "0114  jmp    0110  E9F9FF\n";
  for (const std::vector<std::string>& row : std::vector<std::vector<std::string>>{
           {"refs", "-k", "call,jmp", "110", f},
           {"refs", "-kcall,jmp", "0x110", f},
           {"refs", "--kinds=jmp,call", "110h", f},
           {"refs", "--kinds", "call,jmp", "110", f},
           {"refs", "110", f, "--kin=call,jmp"},
           {"refs", "-hkcall,jmp", "--", "110", f},
       }) {
    const Outcome outcome = RunLoxa(row);
    EXPECT_EQ(outcome.status, 0) << row[2] << outcome.err;
    EXPECT_EQ(outcome.out, expected) << row[2];
  }
}

// ---- Output -------------------------------------------------------------

TEST_F(LoxaTest, TextLinesOfEveryKindInAlignedColumns) {
  const std::string f = File("every.com", kEveryKind);
  Outcome outcome = RunLoxa({"refs", "110", f});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, kEveryKindText);
  // The offset of the first byte moves every address, and near targets with them.
  outcome = RunLoxa({"refs", "--flat", "-o", "0", "-k", "call,short,dw", "10", f});
  EXPECT_EQ(outcome.out,
            "0000  call   0010  E80D00\n"
            "0005  short  0010  EB09\n");
  // With a segment, a target that has one matches by its linear address.
  outcome = RunLoxa({"refs", "-k", "callf", "0011:0000", f});
  EXPECT_EQ(outcome.out, "010F  callf  0000:0110  9A10010000\n");
}

TEST_F(LoxaTest, AnMzProgramHasSegmentedAddresses) {
  const std::string f = File("prog.exe", MzProgram());
  Outcome outcome = RunLoxa({"refs", "0:28", f});
  EXPECT_EQ(outcome.out,
            "0000:0010  dw     0028       2800\n"
            "0002:0000  call   0002:0008  E80500\n");
  outcome = RunLoxa({"refs", "--json", "10", f});
  EXPECT_EQ(outcome.out, "{\"file\": \"" + f +
                             "\", \"position\": 32, \"address\": \"0000:0000\", \"kind\": "
                             "\"call\", \"target\": \"0000:0010\", \"bytes\": \"E80D00\"}\n");
  // --segments replaces the header's segments; --flat takes the whole file.
  outcome = RunLoxa({"refs", "--segments=0", "-k", "call", "0:28", f});
  EXPECT_EQ(outcome.out, "0000:0020  call   0000:0028  E80500\n");
  outcome = RunLoxa({"refs", "--flat", "-k", "call", "130", f});
  EXPECT_EQ(outcome.out, "0120  call   0130  E80D00\n");
}

TEST_F(LoxaTest, NamesCountsAndQuiet) {
  const std::string a = File("a.com", kEveryKind), b = File("b.com", "\x90\x90\x90");
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  };
  const Row rows[] = {
      {{"refs", "-k", "jmp", "110", a, b}, 0, a + ":0114  jmp    0110  E9F9FF\n"},
      {{"refs", "-h", "-k", "jmp", "110", a, b}, 0, "0114  jmp    0110  E9F9FF\n"},
      {{"refs", "-H", "-k", "jmp", "110", a}, 0, a + ":0114  jmp    0110  E9F9FF\n"},
      {{"refs", "-c", "110", a, b}, 0, a + ":9\n" + b + ":0\n"},
      {{"refs", "-ch", "110", a, b}, 0, "9\n0\n"},
      {{"refs", "-c", "110", b}, 1, "0\n"},
      {{"refs", "-c", "--json", "110", a}, 0, "{\"file\": \"" + a + "\", \"count\": 9}\n"},
      {{"refs", "-q", "110", b, a}, 0, ""},
      {{"refs", "-q", "110", b}, 1, ""},
      {{"refs", "-qc", "110", a}, 0, ""},
  };
  for (const Row& row : rows) {
    const Outcome outcome = RunLoxa(row.arguments);
    EXPECT_EQ(outcome.status, row.status) << row.arguments[1];
    EXPECT_EQ(outcome.out, row.out) << row.arguments[1];
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(LoxaTest, JsonLinesAreReadBackWithTheirNames) {
  if (system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> names = {"plain.com", "quote\"back\\slash.com",
                                          "line\nbreak\t.com", "caf\xC3\xA9.com",
                                          "not\xFFutf8.com"};
  std::vector<std::string> arguments = {"refs", "--json", "110"};
  for (const std::string& name : names) arguments.push_back(File(name, kEveryKind));
  const Outcome outcome = RunLoxa(arguments);
  EXPECT_EQ(outcome.status, 0);
  ASSERT_EQ(Lines(outcome.out).size(), 9 * names.size());
  // Each line one object, its keys in order, the name back byte for byte.
  const std::string check = WriteFile(scratch_.Path() + "/check.py", R"(import base64, json, sys
for line in sys.stdin.buffer:
    o = json.loads(line)
    assert list(o) == ["file", "position", "address", "kind", "target", "bytes"], o
    f = o["file"]
    name = base64.b64decode(f["bytes"]) if isinstance(f, dict) else f.encode()
    sys.stdout.buffer.write(name + b"|%d|%s|%s|%s|%s\n" % (
        o["position"], o["address"].encode(), o["kind"].encode(), o["target"].encode(),
        o["bytes"].encode()))
)");
  const std::string json = WriteFile(scratch_.Path() + "/out.json", outcome.out);
  const std::string readBack = scratch_.Path() + "/back";
  ASSERT_EQ(system(("python3 " + check + " <" + json + " >" + readBack).c_str()), 0);
  std::string expected;
  for (const std::string& name : names) {
    for (const std::string& line : Lines(kEveryKindText)) {
      const std::string address = line.substr(0, 4), kind = line.substr(6, line.find(' ', 6) - 6);
      std::string target = line.substr(13, 9), bytes = line.substr(24);
      target.erase(target.find_last_not_of(' ') + 1);
      const int position = std::stoi(address, nullptr, 16) - 0x100;
      expected += scratch_.Path() + "/" + name + "|" + std::to_string(position) + "|" + address +
                  "|" + kind + "|" + target + "|" + bytes + "\n";
    }
  }
  EXPECT_EQ(ReadFile(readBack), expected);
  // One object a line for json.tool too, which reads one document at a time.
  const std::string first = WriteFile(scratch_.Path() + "/first.json", Lines(outcome.out)[0]);
  EXPECT_EQ(system(("python3 -m json.tool " + first + " >/dev/null").c_str()), 0);
}

TEST_F(LoxaTest, NamesKeepEveryByteInAPipe) {
  const std::string name = File("esc\x1b[31m\x7f.com", kEveryKind);
  const Outcome outcome = RunLoxa({"refs", "-H", "-k", "jmp", "110", name});
  EXPECT_EQ(outcome.out, name + ":0114  jmp    0110  E9F9FF\n");
}

TEST_F(LoxaTest, NamesOnATerminalShowTheirControlCharacters) {
  const std::string name = File("esc\x1b[31m\x7f.com", kEveryKind);
  TerminalSession session({"refs", "-H", "-k", "jmp", "110", name},
                          TerminalSession::Options{.program = LOXA_PATH});
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(session.Screen(), scratch_.Path() + "/esc^[[31m^?.com:0114  jmp    0110  E9F9FF\n");
}

// A run that lasts longer than a second, reading a pipe that the test
// fills in two parts; what stands on the terminal at the end.
std::string ScreenOfALongRun(const std::string& folder, std::vector<std::string> arguments,
                             bool waitForProgress) {
  const std::string fifo = folder + "/slow";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TerminalSession session(arguments,
                          TerminalSession::Options{.program = LOXA_PATH, .inputPath = fifo});
  const int writer = open(fifo.c_str(), O_WRONLY);
  const std::string part = std::string(100000, '\x90') + Bytes({0x34, 0x12});
  EXPECT_EQ(write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  if (waitForProgress) {
    EXPECT_TRUE(session.WaitFor(" MB/s"));
  } else {
    usleep(1500 * 1000);
  }
  EXPECT_EQ(write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  close(writer);
  EXPECT_EQ(session.Wait(), 0);
  return session.Screen();
}

TEST_F(LoxaTest, ALongRunOnATerminalShowsItsProgressAndErasesIt) {
  const std::string screen =
      ScreenOfALongRun(scratch_.Path(), {"refs", "-k", "dw", "1234", "-"}, true);
  const std::size_t line = screen.find("\r0 files, 0.1 MB, ");
  ASSERT_NE(line, std::string::npos) << screen;
  // Erased before the output, which comes as it would without it.
  const std::string rest = screen.substr(line);
  const std::size_t erased = rest.rfind("\r\x1b[K");
  ASSERT_NE(erased, std::string::npos);
  EXPECT_EQ(rest.substr(erased), "\r\x1b[K87A0  dw     1234  3412\n0E42  dw     1234  3412\n");
}

// The pieces of the screen that each drawing of the progress line leaves,
// from each CR to the erasure that ends it.
std::vector<std::string> Drawings(const std::string& screen) {
  std::vector<std::string> drawings;
  for (std::size_t at = screen.find('\r'); at != std::string::npos;) {
    const std::size_t end = screen.find("\x1b[K", at);
    if (end == std::string::npos) break;
    drawings.push_back(screen.substr(at + 1, end - at - 1));
    at = screen.find('\r', end);
  }
  return drawings;
}

TEST_F(LoxaTest, TheProgressLineFitsTheTerminalAndGoesWithTheSignalThatEndsTheRun) {
  struct Row {
    int columns;
    int sig;
    bool typed;  // the break key, not a signal sent
  };
  for (const Row& row : {Row{20, SIGTERM, false}, Row{24, SIGINT, true}, Row{80, SIGHUP, false}}) {
    TerminalSession session({"refs", "-c", "1", "/dev/zero"},
                            TerminalSession::Options{.program = LOXA_PATH, .columns = row.columns});
    ASSERT_TRUE(session.WaitFor("\r0 files, "));
    ASSERT_TRUE(session.WaitFor("\r0 files, "));  // drawn again
    if (row.typed)
      session.Type("\x03");
    else
      kill(session.Pid(), row.sig);
    EXPECT_EQ(session.Wait(), 128 + row.sig) << row.columns;
    const std::string& screen = session.Screen();
    const std::vector<std::string> drawings = Drawings(screen);
    ASSERT_GE(drawings.size(), 3u) << screen;
    for (std::size_t i = 0; i + 1 < drawings.size(); ++i) {
      EXPECT_LT(drawings[i].size(), static_cast<std::size_t>(row.columns)) << drawings[i];
      EXPECT_EQ(drawings[i].rfind("0 files, ", 0), 0u) << drawings[i];
    }
    // The last erasure is the signal's, and nothing of the line follows it.
    EXPECT_EQ(screen.substr(screen.size() - 4), "\r\x1b[K") << row.columns;
  }
}

TEST_F(LoxaTest, NoProgressTurnsItOff) {
  const std::string screen =
      ScreenOfALongRun(scratch_.Path(), {"refs", "--no-progress", "-k", "dw", "1234", "-"}, false);
  EXPECT_EQ(screen, "87A0  dw     1234  3412\n0E42  dw     1234  3412\n");
}

// ---- Errors and exit statuses -------------------------------------------

TEST_F(LoxaTest, EachErrorIsOneLineAndTheOtherFilesAreStillSearched) {
  const std::string good = File("good.com", kEveryKind), none = File("none.com", "\x90");
  const std::string missing = scratch_.Path() + "/missing.com";
  const std::string folder = scratch_.Path() + "/folder";
  std::filesystem::create_directories(folder);
  const std::string good_line = good + ":0114  jmp    0110  E9F9FF\n";
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
  };
  const Row rows[] = {
      {{good}, 0, "0114  jmp    0110  E9F9FF\n", ""},
      {{none}, 1, "", ""},
      {{missing, good}, 2, good_line, "loxa: " + missing + ": No such file or directory\n"},
      {{folder, good}, 2, good_line, "loxa: " + folder + ": Is a directory\n"},
      {{"/proc/self/mem", good}, 2, good_line, "loxa: /proc/self/mem: Input/output error\n"},
      // A file that cannot be read has no count.
      {{"-c", "/proc/self/mem", good},
       2,
       good + ":1\n",
       "loxa: /proc/self/mem: Input/output error\n"},
      {{"-c", "--json", "/proc/self/mem"}, 2, "", "loxa: /proc/self/mem: Input/output error\n"},
      {{"--mz", good, none},
       2,
       "",
       "loxa: " + good + ": not an MZ executable with a whole header\n" + "loxa: " + none +
           ": not an MZ executable with a whole header\n"},
      {{missing, none}, 2, "", "loxa: " + missing + ": No such file or directory\n"},
      {{"-q", missing, good}, 0, "", "loxa: " + missing + ": No such file or directory\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> arguments = {"refs", "-k", "jmp", "110"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    const Outcome outcome = RunLoxa(arguments);
    EXPECT_EQ(outcome.status, row.status) << row.arguments[0];
    EXPECT_EQ(outcome.out, row.out) << row.arguments[0];
    EXPECT_EQ(outcome.err, row.err) << row.arguments[0];
  }
}

TEST_F(LoxaTest, AFileWithoutPermissionIsAnError) {
  const std::string folder = scratch_.Path() + "/shut";
  std::filesystem::create_directories(folder);
  const std::string locked = WriteFile(folder + "/locked.com", kEveryKind);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  // Root reads any file: run as nobody then.
  Streams streams;
  if (geteuid() == 0) streams.user = 65534;
  const Outcome outcome = RunLoxa({"refs", "110", locked}, streams);
  if (outcome.status == 125) GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "loxa: " + locked + ": Permission denied\n");
  // A folder that may not be read, inside one that is searched.
  const std::string shut = folder + "/inner";
  std::filesystem::create_directories(shut);
  ASSERT_EQ(chmod(shut.c_str(), 0), 0);
  const std::string open = WriteFile(folder + "/open.com", kEveryKind);
  const Outcome walked = RunLoxa({"refs", "-r", "-k", "jmp", "110", folder}, streams);
  EXPECT_EQ(walked.status, 2);
  EXPECT_EQ(walked.out, open + ":0114  jmp    0110  E9F9FF\n");
  EXPECT_EQ(walked.err, "loxa: " + shut + ": Permission denied\n" + "loxa: " + locked +
                            ": Permission denied\n");
}

TEST_F(LoxaTest, AClosedOrBrokenOutputEndsTheRun) {
  const std::string big = File("zeros.bin", std::string(1 << 20, '\0'));
  Outcome outcome = RunLoxa({"refs", "0", big}, Streams{.noOutput = true});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "loxa: write error: Bad file descriptor\n");
  // A pipe that nobody reads ends it by SIGPIPE, as it ends grep.
  outcome = RunLoxa({"refs", "-j4", "0", big, big, big}, Streams{.closedPipe = true});
  EXPECT_EQ(outcome.status, 128 + SIGPIPE);
  // -q writes nothing, so nothing fails.
  EXPECT_EQ(RunLoxa({"refs", "-q", "0", big}, Streams{.noOutput = true}).status, 0);
}

// ---- Standard input and pipes -------------------------------------------

// An image larger than a few blocks of the scan, with references across
// the edges of its blocks.
std::string LargeImage() {
  std::string bytes(700000, '\x90');
  for (std::size_t at = 0; at + 3 < bytes.size(); at += 4099) {
    bytes.replace(at, 2, Bytes({0x34, 0x12}));
  }
  for (const std::size_t edge : {262144u, 524288u}) {
    for (std::size_t at = edge - 4; at <= edge + 1; ++at) bytes.replace(at, 2, Bytes({0x34, 0x12}));
  }
  return bytes;
}

TEST_F(LoxaTest, StandardInputAndPipesGiveWhatTheFileGives) {
  const std::string flat = LargeImage();
  const std::string mz = MzProgram();
  const std::string flatFile = File("large.com", flat), mzFile = File("prog.exe", mz);
  for (const bool pipe : {false, true}) {
    for (const auto& [bytes, path, address] :
         {std::tuple{flat, flatFile, "1234"}, std::tuple{mz, mzFile, "0:28"}}) {
      const Outcome fromFile = RunLoxa({"refs", "--json", "-H", address, path});
      ASSERT_EQ(fromFile.status, 0);
      std::string expected = fromFile.out;
      for (std::size_t at; (at = expected.find(path)) != std::string::npos;)
        expected.replace(at, path.size(), "(standard input)");
      const Outcome fromInput = RunLoxa({"refs", "--json", "-H", address, "-"},
                                        Streams{.input = bytes, .inputPipe = pipe});
      EXPECT_EQ(fromInput.status, 0) << fromInput.err;
      EXPECT_TRUE(fromInput.out == expected) << path << (pipe ? " by a pipe" : " as a file");
      // Without a FILE, standard input is read.
      EXPECT_TRUE(
          RunLoxa({"refs", "--json", "-H", address}, Streams{.input = bytes, .inputPipe = pipe})
              .out == expected);
    }
  }
  // A file on standard input is read from where it stands, as cat reads it:
  // here past bytes that would make it a flat image full of references.
  const std::string before(1000, '\x28');
  const Outcome fromOffset = RunLoxa({"refs", "-c", "0:28", "-"},
                                     Streams{.input = before + mz, .inputOffset = before.size()});
  EXPECT_EQ(fromOffset.out, RunLoxa({"refs", "-c", "0:28", mzFile}).out);
  EXPECT_EQ(fromOffset.out, "2\n");
  // A flat image's positions count from there too, whether read or viewed.
  const Outcome flatFromOffset =
      RunLoxa({"refs", "1234", "-"}, Streams{.input = "\x34\x34\x12", .inputOffset = 1});
  EXPECT_EQ(flatFromOffset.out, "0100  dw     1234       3412\n");
  // --mz on a pipe that holds no MZ program.
  const Outcome outcome =
      RunLoxa({"refs", "--mz", "1234", "-"}, Streams{.input = "MZ\x01", .inputPipe = true});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "loxa: (standard input): not an MZ executable with a whole header\n");
  // An MZ pipe with nowhere to be copied to.
  setenv("TMPDIR", (scratch_.Path() + "/none").c_str(), 1);
  const Outcome unspooled =
      RunLoxa({"refs", "0:28", "-"}, Streams{.input = MzProgram(), .inputPipe = true});
  unsetenv("TMPDIR");
  EXPECT_EQ(unspooled.status, 2);
  EXPECT_EQ(unspooled.err,
            "loxa: (standard input): cannot copy the pipe to a temporary file: No such file or "
            "directory\n");
}

// Runs loxa with a pipe as its last argument that carries head, then zeros
// up to tail bytes; sets taken to how many bytes the pipe took before loxa
// ended.
Outcome RunOnAPipe(const std::string& folder, std::vector<std::string> arguments,
                   const std::string& head, std::size_t tail, std::size_t& taken) {
  const std::string fifo = folder + "/fifo";
  unlink(fifo.c_str());
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto previous = signal(SIGPIPE, SIG_IGN);
  taken = 0;
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    // The zeros go from one small block, so that the memory of this test,
    // which its children start with, stays small.
    const std::string zeros(65536, '\0');
    const std::size_t total = head.size() + tail;
    while (taken < total) {
      const std::string& from = taken < head.size() ? head : zeros;
      const std::size_t at = taken < head.size() ? taken : 0;
      const std::size_t want = std::min({from.size() - at, total - taken});
      const ssize_t n = write(fd, from.data() + at, want);
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  arguments.push_back(fifo);
  const Outcome outcome = RunLoxa(arguments);
  writer.join();
  signal(SIGPIPE, previous);
  return outcome;
}

TEST_F(LoxaTest, APipeIsCopiedOnlyAsFarAsItsMzImageReaches) {
  constexpr std::size_t kTail = 16 << 20;
  const std::string notMz = ": not an MZ executable with a whole header\n";
  struct Row {
    std::vector<std::string> arguments;
    std::string head;
    bool notMz;
  };
  const Row rows[] = {
      // The load module ends 50h bytes in: what follows is not read.
      {{"refs", "-c", "0:28"}, MzProgram(), false},
      {{"entries"}, MzProgram(), false},
      {{"map"}, MzProgram(), false},
      // Not MZ, as the first bytes show.
      {{"refs", "--mz", "-c", "0"}, "", true},
      {{"map", "--mz"}, "", true},
  };
  for (const Row& row : rows) {
    std::size_t taken = 0;
    const Outcome outcome = RunOnAPipe(scratch_.Path(), row.arguments, row.head, kTail, taken);
    // What the head alone gives, in a file.
    std::vector<std::string> arguments = row.arguments;
    arguments.push_back(File("head", row.head));
    const Outcome alone = RunLoxa(arguments);
    EXPECT_EQ(outcome.status, alone.status) << row.arguments[0];
    EXPECT_EQ(outcome.out, alone.out) << row.arguments[0];
    EXPECT_EQ(outcome.err.find(notMz) != std::string::npos, row.notMz) << outcome.err;
    EXPECT_EQ(outcome.err.empty(), !row.notMz) << outcome.err;
    EXPECT_LT(taken, std::size_t{1} << 20) << row.arguments[0];
  }
}

// ---- Many files ---------------------------------------------------------

// Under root, a chain of depth folders named "d" (or name), with bytes as
// z.com in the folders at the levels given (1 the first); made through
// descriptors, since the paths grow past what a path may hold. Returns where
// the files are, in the walk's order.
std::vector<std::string> MakeDeepTree(const std::string& root, int depth,
                                      const std::vector<int>& levels, const std::string& bytes,
                                      const std::string& name = "d") {
  std::vector<std::string> files;
  std::string path = root;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 1; level <= depth; ++level) {
    EXPECT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    path += "/" + name;
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) continue;
    const int file = openat(fd, "z.com", O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(file);
    files.push_back(path + "/z.com");
  }
  close(fd);
  std::reverse(files.begin(), files.end());  // "d" comes before "z.com"
  return files;
}

// Removes such a chain a level at a time: each folder's child takes its place.
void RemoveDeepTree(const std::string& root, const std::string& name = "d") {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int top; (top = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY)) >= 0;) {
    renameat(top, name.c_str(), fd, "next");
    unlinkat(top, "z.com", 0);
    close(top);
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    renameat(fd, "next", fd, name.c_str());
  }
  close(fd);
}

// Every occurrence of from in text replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST_F(LoxaTest, ANameLongerThanAFilesOutputBufferIsWrittenWhole) {
  // A name of 75 KB: more than the room that a file's output keeps at once,
  // which each line's name must not overrun.
  const std::string root = scratch_.Path() + "/long";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  const std::vector<std::string> files =
      MakeDeepTree(root, 300, {300}, kEveryKind, std::string(250, 'n'));
  ASSERT_GT(files.front().size(), std::size_t{75000});
  const std::string alone = File("z.com", kEveryKind);
  const std::vector<std::vector<std::string>> commands = {
      {"refs", "110"},
      {"refs", "--json", "110"},
      {"refs", "-c", "110"},
      {"refs", "-c", "--json", "110"},
      {"map", "-k", "all"},
      {"map", "--tsv", "-k", "all"},
      {"map", "--json", "-k", "all"},
      {"entries", "--all"},
      {"entries", "--all", "--tsv"},
      {"entries", "--all", "--json"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> deep = command, one = command;
    deep.insert(deep.end(), {"-r", root});
    one.insert(one.end(), {"-H", alone});
    const Outcome expected = RunLoxa(one);
    ASSERT_EQ(expected.status, 0) << command[0] << " " << command[1];
    ASSERT_FALSE(expected.out.empty()) << command[0] << " " << command[1];
    const Outcome outcome = RunLoxa(deep);
    EXPECT_EQ(outcome.status, 0) << command[0] << " " << command[1];
    EXPECT_EQ(outcome.err, "") << command[0] << " " << command[1];
    EXPECT_TRUE(outcome.out == Replaced(expected.out, alone, files.front()))
        << command[0] << " " << command[1] << ": " << outcome.out.size() << " bytes";
  }
  RemoveDeepTree(root, std::string(250, 'n'));
}

TEST_F(LoxaTest, FoldersDeeperThanAPathCanNameAreSearched) {
  const std::string root = scratch_.Path() + "/deep";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  const std::vector<std::string> files =
      MakeDeepTree(root, 2100, {1, 5, 17, 40, 1000, 2099, 2100}, kEveryKind);
  ASSERT_GT(files.front().size(), std::size_t{PATH_MAX});
  std::string expected;
  for (const std::string& file : files) expected += file + ":9\n";
  // Few descriptors are held, however deep the walk goes.
  for (const char* threads : {"-j1", "-j4"}) {
    const Outcome outcome =
        RunLoxa({"refs", threads, "-r", "-c", "110", root}, Streams{.maxOpenFiles = 48});
    EXPECT_EQ(outcome.status, 0) << threads;
    EXPECT_EQ(outcome.err, "") << threads;
    EXPECT_TRUE(outcome.out == expected) << threads << outcome.out.substr(0, 200);
  }
  RemoveDeepTree(root);
}

TEST_F(LoxaTest, ManyFilesGiveTheSameOutputOnOneThreadAndOnEight) {
  std::mt19937 random(15);
  for (int i = 0; i < 300; ++i) {
    // Files of all sizes, in folders of a few levels, with references to
    // 1234h here and there.
    const std::size_t size = i % 50 == 0 ? 400000 + random() % 100000 : random() % 3000;
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 8 == 0 ? 0x12 : random() % 256);
    std::string name = "many/" + std::to_string(i % 7) + "/" + std::to_string(i % 3) + "/f" +
                       std::to_string(i) + (i % 5 == 0 ? ".exe" : ".com");
    if (i % 5 == 0 && size > 64) bytes.replace(0, 2, "MZ");
    File(name, bytes);
  }
  File("many/unreadable", "");
  ASSERT_EQ(symlink("/proc/self/mem", (scratch_.Path() + "/many/3/mem").c_str()), 0);
  const std::string folder = scratch_.Path() + "/many";
  for (const std::string format : {"", "--json", "-c"}) {
    std::vector<std::string> arguments = {"refs", "-j1", "-R", "1234", folder};
    if (!format.empty()) arguments.push_back(format);
    const Outcome one = RunLoxa(arguments);
    EXPECT_EQ(one.status, 2) << format;  // /proc/self/mem, followed by -R
    EXPECT_GT(Lines(one.out).size(), 300u) << format;
    for (const char* threads : {"-j8", "-j3", "-j1024"}) {
      arguments[1] = threads;
      const Outcome many = RunLoxa(arguments);
      EXPECT_EQ(many.status, one.status) << format << threads;
      EXPECT_TRUE(many.out == one.out) << format << threads;
      EXPECT_EQ(many.err, one.err) << format << threads;
    }
  }
}

// A file of 64 MiB and more is searched in parts of 16 MiB on many
// threads; references across the parts' edges are found once, in order.
TEST_F(LoxaTest, ALargeFileInPartsGivesWhatOneThreadGives) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::string large = WriteFile(scratch_.Path() + "/large.bin", "");
  ASSERT_EQ(truncate(large.c_str(), 64 * kMiB + 10), 0);
  const auto put = [&](std::uint64_t at, const std::string& bytes) {
    const int fd = open(large.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  put(16 * kMiB - 1, Bytes({0x34, 0x12}));                    // dw over the first edge
  put(32 * kMiB - 2, Bytes({0xE8, 0x33, 0x11}));              // call over the second
  put(48 * kMiB - 3, Bytes({0x9A, 0x34, 0x12, 0x00, 0x00}));  // callf over the third
  put(64 * kMiB - 1, Bytes({0x0F, 0x84, 0x31, 0x11}));        // jcc into the last part
  const std::string expected =
      "00FF  dw     1234       3412\n"
      "00FE  call   1234       E83311\n"
      "00FD  callf  0000:1234  9A34120000\n"
      "00FE  dw     1234       3412\n"
      "00FF  jcc    1234       0F843111\n";
  for (const char* threads : {"-j1", "-j8"}) {
    const Outcome outcome = RunLoxa({"refs", threads, "1234", large});
    EXPECT_EQ(outcome.status, 0) << threads;
    EXPECT_EQ(outcome.out, expected) << threads;
  }
  const Outcome json = RunLoxa({"refs", "-j8", "--json", "-k", "dw", "1234", large});
  EXPECT_NE(json.out.find("\"position\": 16777215,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"position\": 50331646,"), std::string::npos) << json.out;
  EXPECT_EQ(RunLoxa({"refs", "-j8", "-c", "1234", large}).out, "5\n");
  // An MZ program that large is searched whole, as one part.
  put(0, MzProgram());
  EXPECT_EQ(RunLoxa({"refs", "-j8", "0:28", large}).out,
            RunLoxa({"refs", "-j1", "0:28", large}).out);
}

TEST_F(LoxaTest, MemoryStaysBoundedWhateverTheOutputAndSize) {
  // 16 MB at most; under AddressSanitizer, whose shadow memory has its own
  // size, at most 8 MB more than a run on a tiny file, with freed memory
  // reused at once as it is without it.
#ifdef __SANITIZE_ADDRESS__
  setenv("ASAN_OPTIONS", "quarantine_size_mb=0", 1);
  const long bound =
      RunLoxa({"refs", "0", File("tiny", "ab")}, {.peak = true}).peakKilobytes + 8 * 1024;
#else
  const long bound = 16 * 1024;
#endif
  // Eight files each with half a million references, on eight threads: the
  // files that wait for their turn keep only so much.
  std::vector<std::string> arguments = {"refs", "-j8", "0"};
  for (int i = 0; i < 8; ++i)
    arguments.push_back(File("z" + std::to_string(i), std::string(1 << 19, '\0')));
  Outcome outcome = RunLoxa(arguments, Streams{.outputPath = "/dev/null", .peak = true});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_LE(outcome.peakKilobytes, bound);
  // One large file, read in blocks.
  const std::string large = scratch_.Path() + "/large";
  ASSERT_EQ(truncate(WriteFile(large, "").c_str(), 64 << 20), 0);
  outcome = RunLoxa({"refs", "-c", "1234", large}, {.peak = true});
  EXPECT_EQ(outcome.out, "0\n");
  EXPECT_LE(outcome.peakKilobytes, bound);
}

TEST_F(LoxaTest, AsManyThreadsAsCanBeAskedForCostWhatSixteenCost) {
  // Over many small files the pool would grow a thread a file: it stays
  // as large as can be used.
  const std::string small = scratch_.Path() + "/small";
  for (int i = 0; i < 3000; ++i) File("small/" + std::to_string(i) + ".com", kEveryKind);
  const Outcome sixteen = RunLoxa({"refs", "-j16", "-r", "-c", "110", small}, {.peak = true});
  const Outcome most = RunLoxa({"refs", "-j1024", "-r", "-c", "110", small}, {.peak = true});
  EXPECT_EQ(Lines(most.out).size(), 3000u);
  EXPECT_TRUE(most.out == sixteen.out);
  EXPECT_LE(most.peakKilobytes, sixteen.peakKilobytes + 1024);
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LE(most.peakKilobytes, 16 * 1024);
#endif
}

TEST_F(LoxaTest, AFolderOfManyNamesIsWalkedInLittleMemory) {
#ifdef __SANITIZE_ADDRESS__
  // The names cost more under AddressSanitizer: 12 MB more than a run on a
  // tiny file.
  setenv("ASAN_OPTIONS", "quarantine_size_mb=0", 1);
  const long bound =
      RunLoxa({"refs", "0", WriteFile(scratch_.Path() + "/tiny", "ab")}, {.peak = true})
          .peakKilobytes +
      12 * 1024;
#else
  const long bound = 16 * 1024;
#endif
  // Names too long to be kept inside a string's own bytes.
  const std::string folder = scratch_.Path() + "/names";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int i = 0; i < 200000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "file-number-%06d.com", i);
    const int fd = openat(at, name, O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  close(at);
  // One thread: what is measured is the walk.
  const Outcome outcome = RunLoxa({"refs", "-j1", "-r", "-c", "110", folder},
                                  {.outputPath = "/dev/null", .peak = true});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_LE(outcome.peakKilobytes, bound);
}

// ---- briso ----------------------------------------------------------------

// (kind, address) of each entry but those at the image's first and last
// positions.
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries Sorted(Entries entries, std::size_t size) {
  char first[8], last[8];
  snprintf(first, sizeof first, "%04X", 0x100u);
  snprintf(last, sizeof last, "%04zX", (0x100 + size - 1) & 0xFFFF);
  std::erase_if(entries, [&](const auto& e) { return e.second == first || e.second == last; });
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_F(LoxaTest, FlatWithBrisosKindsFindsWhatBrisoFinds) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const std::size_t size = round == 0 ? 0xF800 : 2 + random() % 0xF7FF;
    std::string bytes(size, '\0');
    // Few distinct bytes, so that words, calls and jumps repeat.
    for (char& b : bytes) {
      static const int kBytes[] = {0xE8, 0xE9, 0x01, 0x02, 0x00, 0x90};
      b = static_cast<char>(kBytes[random() % 6]);
    }
    const std::string path = File("r" + std::to_string(round) + ".com", bytes);
    // The address of a word in the file, or of a call's target.
    const std::size_t p = random() % (size - 1);
    const unsigned word =
        static_cast<unsigned char>(bytes[p]) | static_cast<unsigned char>(bytes[p + 1]) << 8;
    char address[8];
    snprintf(address, sizeof address, "%X",
             round % 2 ? word : static_cast<unsigned>((0x100 + p + 2 + word) & 0xFFFF));
    const Outcome briso = RunWithoutTerminal({path, "100", address});
    const Outcome loxa = RunLoxa({"refs", "--flat", "--kinds=dw,call,jmp,unk", address, path});
    ASSERT_EQ(briso.status, 0) << briso.err;
    Entries fromBriso, fromLoxa;
    // briso's entries: "  DW @ 0104", " unk @ ...", " Jmp @ ...", "Call @ ...".
    for (std::size_t at = 0; (at = briso.out.find(" @ ", at)) != std::string::npos; at += 3) {
      ASSERT_GE(at, 4u);
      std::string kind = briso.out.substr(at - 4, 4);
      kind.erase(0, kind.find_first_not_of(' '));
      std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
      fromBriso.emplace_back(kind, briso.out.substr(at + 3, 4));
    }
    // loxa's lines: "0104  dw     ...".
    for (const std::string& line : Lines(loxa.out)) {
      ASSERT_GT(line.size(), 8u) << line;
      fromLoxa.emplace_back(line.substr(6, line.find(' ', 6) - 6), line.substr(0, 4));
    }
    EXPECT_EQ(loxa.status, fromLoxa.empty() ? 1 : 0);
    EXPECT_EQ(Sorted(fromLoxa, size), Sorted(fromBriso, size)) << path << " " << address;
    EXPECT_GT(fromLoxa.size(), 0u);
  }
}

}  // namespace
}  // namespace loxa::e2e
