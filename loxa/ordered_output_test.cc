#include "loxa/ordered_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/files_for_tests.h"

namespace loxa {
namespace {

using testing::ReadFile;
using testing::ScratchFolder;

// The output of file i: some lines of a length and number that vary from
// file to file, some none, a few far more than the budget holds.
std::string OutputOf(std::uint64_t i) {
  const std::size_t lines = i % 7 == 0 ? 0 : i % 50 == 1 ? 9000 : (i * 37) % 200;
  std::string text;
  for (std::size_t line = 0; line < lines; ++line)
    text += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
  return text;
}

std::string MessageOf(std::uint64_t i) {
  return i % 11 == 3 ? "loxa: file " + std::to_string(i) + ": No such file\n" : "";
}

struct Result {
  std::string out, err;
};

// Runs `files` files on `threads` threads, each file written in pieces of
// varying sizes, with the given budget.
Result RunFiles(unsigned threads, std::uint64_t files, std::size_t budget) {
  const ScratchFolder scratch;
  const std::string outPath = scratch.Path() + "/out", errPath = scratch.Path() + "/err";
  const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  {
    StreamWriter out(outFd, 4096), err(errFd, 512);
    std::atomic<bool> stop{false};
    OrderedOutput output(out, err, stop, OrderedOutput::Options{.budget = budget});
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        FileOutput file;
        for (std::uint64_t i; (i = next.fetch_add(1)) < files;) {
          output.Begin(file, i);
          const std::string text = OutputOf(i);
          for (std::size_t at = 0; at < text.size();) {
            // Lines through Reserve and Commit, the rest through Put.
            const std::size_t end = text.find('\n', at) + 1;
            if (i % 2 == 0) {
              char* room = file.Reserve(end - at);
              text.copy(room, end - at, at);
              file.Commit(end - at);
            } else {
              file.Put(std::string_view(text).substr(at, end - at));
            }
            at = end;
          }
          output.Finish(file, MessageOf(i));
        }
      });
    }
    for (std::thread& thread : pool) thread.join();
    EXPECT_TRUE(out.Flush());
    EXPECT_FALSE(stop.load());
  }
  close(outFd);
  close(errFd);
  return Result{ReadFile(outPath), ReadFile(errPath)};
}

TEST(OrderedOutput, ManyThreadsWriteAsOneThreadWould) {
  constexpr std::uint64_t kFiles = 400;
  std::string out, err;
  for (std::uint64_t i = 0; i < kFiles; ++i) {
    out += OutputOf(i);
    err += MessageOf(i);
  }
  for (const unsigned threads : {1u, 3u, 8u}) {
    for (const std::size_t budget : {std::size_t{1}, std::size_t{100000}, std::size_t{1} << 24}) {
      const Result result = RunFiles(threads, kFiles, budget);
      EXPECT_TRUE(result.out == out) << threads << " threads, budget " << budget;
      EXPECT_EQ(result.err, err) << threads << " threads, budget " << budget;
    }
  }
}

TEST(OrderedOutput, AFailedWriteStopsTheRunAndWakesThoseWhoWait) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // writes fail with EPIPE (the test ignores SIGPIPE)
  signal(SIGPIPE, SIG_IGN);
  StreamWriter out(fds[1], 4096), err(open("/dev/null", O_WRONLY), 512);
  std::atomic<bool> stop{false};
  OrderedOutput output(out, err, stop, OrderedOutput::Options{.budget = 1});
  std::vector<std::thread> pool;
  for (std::uint64_t i = 0; i < 4; ++i) {
    pool.emplace_back([&, i] {
      FileOutput file;
      output.Begin(file, i);
      // File 0 writes, fails and stops; the others wait for the turn or
      // for room until then.
      for (int n = 0; n < 100000 && !stop.load(); ++n) file.Put("a line of some length\n");
      output.Finish(file, "");
    });
  }
  for (std::thread& thread : pool) thread.join();
  EXPECT_TRUE(stop.load());
  EXPECT_TRUE(out.Failed());
  EXPECT_EQ(out.Reason(), "Broken pipe");
  close(fds[1]);
}

}  // namespace
}  // namespace loxa
