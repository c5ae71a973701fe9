// loxa map and loxa entries as their users run them: the text, TSV and JSON
// of a flat and of an MZ program, the entries' ranks and evidence, the exit
// statuses and errors, many files and pipes, and the memory of a large image.

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run.h"

namespace loxa::e2e {
namespace {

// A .COM program: start calls A and B, then ends the program; A (a
// prologue after the end) calls B; B (after A's return) jumps to itself
// conditionally; a stray E8h in the data after them calls 0101h.
const std::string kProgram = Bytes({
    0xE8, 0x0A, 0x00,  // 0100 call 010D
    0xE8, 0x0F, 0x00,  // 0103 call 0115
    0xB8, 0x00, 0x4C,  // 0106 mov ax,4C00h
    0xCD, 0x21,        // 0109 int 21h
    0x90, 0x90,        // 010B
    0x55, 0x8B, 0xEC,  // 010D A: push bp; mov bp,sp
    0xE8, 0x02, 0x00,  // 0110 call 0115
    0x5D, 0xC3,        // 0113 pop bp; ret
    0x31, 0xC0,        // 0115 B: xor ax,ax
    0x74, 0xFC,        // 0117 jz 0115
    0xC3,              // 0119 ret
    0xE8, 0xE4, 0xFF,  // 011A data: E8h E4h FFh
});

// An MZ program: a header of 20h bytes with one relocation, at load-module
// position 3, and a load module of 40h bytes whose segments are 0 and 2.
// Three references reach linear 30h: a relocated callf 0002:0010 at 0, a
// call in segment 0 at 5, a call in segment 2 at 20h; the callf at 8 is not
// relocated. A routine with a prologue after a return lies there.
std::string MzProgram() {
  std::string header = Bytes({'M', 'Z', 0x60, 0, 1, 0, 1, 0, 2,    0, 0, 0, 0xFF, 0xFF, 0, 0,
                              0,   0,   0,    0, 0, 0, 0, 0, 0x1C, 0, 0, 0, 3,    0,    0, 0});
  std::string module(0x40, '\x90');
  module.replace(0x00, 5, Bytes({0x9A, 0x10, 0x00, 0x02, 0x00}));
  module.replace(0x05, 3, Bytes({0xE8, 0x28, 0x00}));
  module.replace(0x08, 5, Bytes({0x9A, 0x10, 0x00, 0x02, 0x00}));
  module.replace(0x20, 3, Bytes({0xE8, 0x0D, 0x00}));
  module.replace(0x2F, 4, Bytes({0xC3, 0x55, 0x89, 0xE5}));
  return header + module;
}

class MapTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& bytes) {
    return WriteFile(scratch_.Path() + "/" + name, bytes);
  }
  ScratchFolder scratch_;
};

TEST_F(MapTest, MapOfAFlatProgramInEachFormat) {
  const std::string f = File("prog.com", kProgram);
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  };
  const Row rows[] = {
      {{"map", f},
       0,
       "0101      1  call:1                011A\n"
       "010D      1  call:1                0100\n"
       "0115      3  call:2,jcc:1          0103 0110 0117\n"},
      {{"map", "--min-refs=2", f}, 0, "0115      3  call:2,jcc:1          0103 0110 0117\n"},
      {{"map", "-k", "jcc", "--tsv", f}, 0, f + "\t0115\t1\t1\t0117\n"},
      {{"map", "--tsv", "--min-refs", "3", f},
       0,
       f + "\t0115\t3\t2\t0\t0\t1\t0\t0\t0\t0103 0110 0117\n"},
      {{"map", "--json", "--min-refs=3", f},
       0,
       "{\"file\": \"" + f +
           "\", \"target\": \"0115\", \"position\": 21, \"count\": 3, \"kinds\": {\"call\": 2, "
           "\"jcc\": 1}, \"refs\": [{\"address\": \"0103\", \"kind\": \"call\"}, {\"address\": "
           "\"0110\", \"kind\": \"call\"}, {\"address\": \"0117\", \"kind\": \"jcc\"}]}\n"},
      {{"map", "-o", "0", "-k", "call", f},
       0,
       "0001      1  call:1                001A\n"
       "000D      1  call:1                0000\n"
       "0015      2  call:2                0003 0010\n"},
      {{"map", "-k", "loop", f}, 1, ""},
      {{"map", "-q", f}, 0, ""},
  };
  for (const Row& row : rows) {
    const Outcome outcome = RunLoxa(row.arguments);
    EXPECT_EQ(outcome.status, row.status) << row.arguments[1] << outcome.err;
    EXPECT_EQ(outcome.out, row.out) << row.arguments[1];
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(MapTest, OneTargetForOneLinearAddressOfAnMzProgram) {
  const std::string f = File("prog.exe", MzProgram());
  Outcome outcome = RunLoxa({"map", f});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "0002:0010      3  call:2,callf:1        0000:0000 0000:0005 0002:0000\n");
  outcome = RunLoxa({"map", "--json", f});
  EXPECT_EQ(outcome.out,
            "{\"file\": \"" + f +
                "\", \"target\": \"0002:0010\", \"position\": 80, \"count\": 3, \"kinds\": "
                "{\"call\": 2, \"callf\": 1}, \"refs\": [{\"address\": \"0000:0000\", \"kind\": "
                "\"callf\"}, {\"address\": \"0000:0005\", \"kind\": \"call\"}, {\"address\": "
                "\"0002:0000\", \"kind\": \"call\"}]}\n");
  // Without the segment 2, the call at 20h is in segment 0 and still
  // reaches the same place, now named 0000:0030.
  outcome = RunLoxa({"map", "--segments=0", "-k", "call", f});
  EXPECT_EQ(outcome.out, "0000:0030      2  call:2                0000:0005 0000:0020\n");
  outcome = RunLoxa({"entries", f});
  EXPECT_EQ(outcome.out, "0002:0010  score 11  callers    3  ret,prologue,far\n");
}

TEST_F(MapTest, EntriesRankedWithTheirEvidence) {
  const std::string f = File("prog.com", kProgram);
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  };
  const Row rows[] = {
      {{"entries", f},
       0,
       "010D  score  6  callers    1  exit,prologue\n"
       "0115  score  4  callers    2  ret\n"},
      {{"entries", "--all", f},
       0,
       "010D  score  6  callers    1  exit,prologue\n"
       "0115  score  4  callers    2  ret\n"
       "0101  score  1  callers    1\n"},
      {{"entries", "--min-score=5", f}, 0, "010D  score  6  callers    1  exit,prologue\n"},
      {{"entries", "--min-score", "7", f}, 1, ""},
      {{"entries", "--tsv", f}, 0, f + "\t010D\t6\t1\texit,prologue\n" + f + "\t0115\t4\t2\tret\n"},
      {{"entries", "--json", "--min-score=5", f},
       0,
       "{\"file\": \"" + f +
           "\", \"address\": \"010D\", \"position\": 13, \"score\": 6, \"callers\": 1, "
           "\"evidence\": [\"exit\", \"prologue\"], \"refs\": [{\"address\": \"0100\", \"kind\": "
           "\"call\"}]}\n"},
  };
  for (const Row& row : rows) {
    const Outcome outcome = RunLoxa(row.arguments);
    EXPECT_EQ(outcome.status, row.status) << row.arguments[1] << outcome.err;
    EXPECT_EQ(outcome.out, row.out) << row.arguments[1];
  }
}

TEST_F(MapTest, StatusesErrorsAndBadOptions) {
  const std::string f = File("prog.com", kProgram), nops = File("nops.com", "\x90\x90\x90");
  const std::string missing = scratch_.Path() + "/missing.com";
  // A file that cannot be read: the others are still mapped, status 2.
  Outcome outcome = RunLoxa({"map", "-k", "jcc", missing, f});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, f + ":0115      1  jcc:1                 0117\n");
  EXPECT_EQ(outcome.err, "loxa: " + missing + ": No such file or directory\n");
  EXPECT_EQ(RunLoxa({"map", nops}).status, 1);
  EXPECT_EQ(RunLoxa({"entries", nops, f}).status, 0);
  EXPECT_EQ(RunLoxa({"entries", "--mz", f}).status, 2);
  for (const std::vector<std::string>& row : std::vector<std::vector<std::string>>{
           {"map", "--min-refs=x", f},
           {"map", "--min-refs=-1", f},
           {"map", "--min-refs=", f},
           {"map", "--min-refs=4294967295", f},
           {"map", "--min-score=3", f},
           {"entries", "--min-score=1001", f},
           {"entries", "--min-refs=2", f},
       }) {
    outcome = RunLoxa(row);
    EXPECT_EQ(outcome.status, 2) << row[1];
    EXPECT_EQ(outcome.out, "") << row[1];
    EXPECT_EQ(outcome.err.rfind("loxa: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find("\nUsage: loxa " + row[0] + " "), std::string::npos) << outcome.err;
  }
}

// Images of random bytes, rich in call and jump opcodes.
std::string RandomImage(std::mt19937& random, std::size_t size) {
  const char common[] = "\xE8\xE9\xEB\x74\x0F\x85\xE2\x9A\xEA\xC3\x55";
  std::string bytes(size, '\0');
  for (char& b : bytes)
    b = random() % 2 ? common[random() % (sizeof common - 1)] : static_cast<char>(random());
  return bytes;
}

// The whitespace-separated words of each line.
std::vector<std::vector<std::string>> Words(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    lines.emplace_back(std::istream_iterator<std::string>(words),
                       std::istream_iterator<std::string>());
  }
  return lines;
}

TEST_F(MapTest, EachLineOfADenseMapSaysWhatItsTsvLineSays) {
  // 62 KB of code-like bytes: thousands of targets, most with one referrer,
  // some with more, in every kind; the text writes these in two ways.
  std::mt19937 random(21);
  const std::string f = File("dense.com", RandomImage(random, 0xF800));
  const std::vector<std::string> names = {"call", "jmp", "short", "jcc", "loop", "callf", "jmpf"};
  const Outcome text = RunLoxa({"map", f});
  const Outcome tsv = RunLoxa({"map", "--tsv", f});
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  const auto textLines = Words(text.out);
  std::vector<std::vector<std::string>> expected;
  std::istringstream in(tsv.out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4 + names.size()) << line;
    // TARGET COUNT KIND:N,... REFERRER...
    std::vector<std::string> words = {fields[1], fields[2], ""};
    for (std::size_t k = 0; k < names.size(); ++k)
      if (fields[3 + k] != "0")
        words[2] += (words[2].empty() ? "" : ",") + names[k] + ":" + fields[3 + k];
    std::istringstream referrers(fields.back());
    for (std::string r; referrers >> r;) words.push_back(r);
    expected.push_back(words);
  }
  ASSERT_GT(expected.size(), 4000u);
  std::size_t multiple = 0;
  for (const auto& words : expected) multiple += words[1] != "1";
  EXPECT_GT(multiple, 100u);
  EXPECT_EQ(textLines, expected);
  // With the name before each line, the same lines.
  const Outcome named = RunLoxa({"map", "-H", f});
  std::string unnamed;
  std::istringstream lines(named.out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind(f + ":", 0), 0u) << line;
    unnamed += line.substr(f.size() + 1) + "\n";
  }
  EXPECT_TRUE(unnamed == text.out);
}

TEST_F(MapTest, ManyFilesInOrderOnAnyThreadsAndFromAPipe) {
  std::mt19937 random(16);
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i)
    files.push_back(File("f" + std::to_string(i) + ".com", RandomImage(random, 3000 + 500 * i)));
  for (const std::string command : {"map", "entries"}) {
    std::vector<std::string> one = {command, "-j", "1"}, eight = {command, "-j", "8", "--json"};
    one.insert(one.end(), files.begin(), files.end());
    eight.insert(eight.end(), files.begin(), files.end());
    const Outcome a = RunLoxa(one);
    ASSERT_EQ(a.status, 0) << a.err;
    std::vector<std::string> oneJson = one;
    oneJson.push_back("--json");
    EXPECT_EQ(RunLoxa(oneJson).out, RunLoxa(eight).out) << command;
    // Standard input as a pipe gives what the file gives.
    const std::string image = ReadFile(files[5]);
    const Outcome piped = RunLoxa({command, "-"}, Streams{.input = image, .inputPipe = true});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, RunLoxa({command, files[5]}).out) << command;
  }
}

TEST_F(MapTest, MemoryStaysBoundedOnALargeImage) {
  // 16 MB at most; under AddressSanitizer, whose shadow memory and redzones
  // have their own size, at most 12 MB more than a run on a tiny file, with
  // freed memory reused at once as it is without it (the map measures about
  // 8 MB more there, and a list that grew with the places would pass 24 MB).
#ifdef __SANITIZE_ADDRESS__
  setenv("ASAN_OPTIONS", "quarantine_size_mb=0", 1);
  const long bound =
      RunLoxa({"map", File("tiny.com", "\xE8\x00\x00")}, {.peak = true}).peakKilobytes + 12 * 1024;
#else
  const long bound = 16 * 1024;
#endif
  // 6 MiB of random bytes: more referrers than the budget keeps, more
  // bytes than are held.
  std::mt19937 random(32);
  std::string bytes(6 << 20, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  const std::string big = File("big.bin", bytes);
  // An MZ program of 1.25 MiB, whose every linear address up to 1 MiB is a
  // target of unk: a million places.
  const std::size_t module = 5 << 18, file = module + 32;
  std::string exe =
      Bytes({'M', 'Z', static_cast<int>(file % 512), static_cast<int>(file % 512 >> 8),
             static_cast<int>((file + 511) / 512 & 0xFF), static_cast<int>((file + 511) / 512 >> 8),
             0, 0, 2, 0});
  exe.resize(32, '\0');
  const std::string mz = File("big.exe", exe + bytes.substr(0, module));
  const std::vector<std::vector<std::string>> runs = {
      {"map", big}, {"entries", big}, {"map", "-k", "unk", mz}, {"entries", "--all", "--json", mz}};
  for (const std::vector<std::string>& run : runs) {
    const Outcome outcome = RunLoxa(run, Streams{.outputPath = "/dev/null", .peak = true});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_LE(outcome.peakKilobytes, bound) << run[0] << " " << run.back();
  }
}

}  // namespace
}  // namespace loxa::e2e
