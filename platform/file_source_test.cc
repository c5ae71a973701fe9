/*
 * Runs FileSource over real files in a scratch folder and over pipes, and compares what it hands
 * back with the matching part of the bytes that went in. Pattern makes the input; Read and View
 * turn one call into a string cut to the count it got, so that a test can state its result as a
 * substring. For streams, Pipe feeds the bytes from a thread while the source opens the read end
 * by path. Within a test the order of reads matters, since a stream moves forward and keeps only
 * its last bytes.
 */
#include "platform/file_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/files_for_tests.h"

namespace loxa {
namespace {

using testing::ScratchFolder;
using testing::WriteFile;

// Bytes that differ from position to position, so that a misplaced read shows.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Steps of 7 alone would repeat every 256 bytes; i / 251 shifts them, so position 0 holds 0 but
  // position 256 holds 1 (1792 + 1, cut to a byte).
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string Read(FileSource& source, std::uint64_t position, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  EXPECT_TRUE(source.ReadAt(position, bytes.data(), count, got)) << source.Reason();
  // A short read at the end of the input is a success with got below count, so the string is cut
  // to what really came.
  bytes.resize(got);
  return bytes;
}

// A pipe that carries the bytes, written by a thread; the source reads it.
class Pipe {
 public:
  // A pipe holds a limited amount, so writing 300000 bytes without a thread would block before the
  // test could read any of them.
  explicit Pipe(std::string bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    reader_ = fds[0];
    writer_ = std::thread([fd = fds[1], bytes = std::move(bytes)] {
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fd);
    });
  }
  // A writer that still has bytes to write fails once the reader is gone.
  ~Pipe() {
    // Closing comes before the join: a writer blocked on a full pipe wakes only when it is read or
    // its last reader is gone. The source has the pipe open too, so the tests declare it after the
    // Pipe, to be destroyed first.
    close(reader_);
    writer_.join();
  }
  std::string Path() const { return "/dev/fd/" + std::to_string(reader_); }

 private:
  int reader_ = -1;
  std::thread writer_;
};

TEST(FileSource, AFileIsReadWhereAsked) {
  const ScratchFolder scratch;
  const std::string bytes = Pattern(100000);
  FileSource source;
  ASSERT_TRUE(source.Open(WriteFile(scratch.Path() + "/f", bytes).c_str()));
  EXPECT_FALSE(source.IsStream());
  EXPECT_EQ(source.Size(), bytes.size());
  // 99990 + 100 runs past the end at 100000, so 10 bytes come back.
  EXPECT_EQ(Read(source, 99990, 100), bytes.substr(99990));
  EXPECT_EQ(Read(source, 5, 3), bytes.substr(5, 3));
  EXPECT_EQ(Read(source, 200000, 3), "");
  EXPECT_TRUE(source.Close());
}

// A view of the source, or "(none)" when it gives none.
std::string View(FileSource& source, std::uint64_t position, std::size_t count) {
  const std::uint8_t* view = nullptr;
  std::size_t got = 0;
  EXPECT_TRUE(source.ViewAt(position, count, view, got)) << source.Reason();
  // Success with a null view means that the bytes must be read instead; the marker keeps this
  // apart from an empty view.
  if (view == nullptr) return "(none)";
  return std::string(reinterpret_cast<const char*>(view), got);
}

TEST(FileSource, ARegularFileIsViewedOnceAllowedAndAPipeRead) {
  const ScratchFolder scratch;
  const std::string large = Pattern(300000);
  FileSource source;
  ASSERT_TRUE(source.Open(WriteFile(scratch.Path() + "/large", large).c_str()));
  std::atomic<std::uint64_t> counted{0};
  source.SetByteCounter(&counted);
  EXPECT_EQ(View(source, 5, 100), "(none)") << "until views are allowed";
  source.AllowViews(true);
  EXPECT_EQ(View(source, 5, 100), large.substr(5, 100));
  EXPECT_EQ(View(source, large.size() - 10, 100), large.substr(large.size() - 10));
  // The first view brought 100 bytes and the second the 10 left before the end; the call that gave
  // no view counted nothing.
  EXPECT_EQ(counted.load(), 110u);
  std::atomic<bool> cancel{true};
  source.SetCancel(&cancel);
  const std::uint8_t* view = nullptr;
  std::size_t got = 0;
  // The window mapped above already holds position 0, so this shows that the flag stops a view
  // that needs no new mapping.
  EXPECT_FALSE(source.ViewAt(0, 10, view, got));
  EXPECT_TRUE(source.Cancelled());
  EXPECT_TRUE(source.Close());

  FileSource small;
  ASSERT_TRUE(small.Open(WriteFile(scratch.Path() + "/small", Pattern(1000)).c_str()));
  small.AllowViews(true);
  EXPECT_EQ(View(small, 900, 200), Pattern(1000).substr(900));
  EXPECT_TRUE(small.Close());
  Pipe pipe(large);
  FileSource stream;
  ASSERT_TRUE(stream.Open(pipe.Path().c_str()));
  stream.AllowViews(true);
  EXPECT_EQ(View(stream, 0, 100), "(none)");
  EXPECT_EQ(Read(stream, 0, large.size()), large);
  EXPECT_TRUE(stream.Close());
}

TEST(FileSource, AFileThatShrinksUnderItsViewIsReportedAtItsClose) {
  const ScratchFolder scratch;
  const std::string path = WriteFile(scratch.Path() + "/f", Pattern(20000));
  FileSource source;
  ASSERT_TRUE(source.Open(path.c_str()));
  source.AllowViews(true);
  const std::uint8_t* view = nullptr;
  std::size_t got = 0;
  ASSERT_TRUE(source.ViewAt(0, 20000, view, got));
  ASSERT_EQ(truncate(path.c_str(), 100), 0);
  // This access is what reveals the shrinking: with 4096-byte pages, byte 19000 lies beyond the
  // file's only remaining page, so the fault handler puts zeros there and marks the window short
  // for Close to report. The pattern had 211 at this place, so the 0 cannot be an old byte.
  EXPECT_EQ(view[19000], 0);
  EXPECT_FALSE(source.Close());
  EXPECT_EQ(source.Reason(), "the file shrank while it was read");
}

TEST(FileSource, APipeIsStreamedAndServesTheOverlapOfTwoBlocks) {
  const std::string bytes = Pattern(300000);
  Pipe pipe(bytes);
  FileSource source;
  ASSERT_TRUE(source.Open(pipe.Path().c_str()));
  EXPECT_TRUE(source.IsStream());
  EXPECT_EQ(source.Size(), kUnknownSize);
  EXPECT_EQ(Read(source, 0, 2), bytes.substr(0, 2));  // the look at the signature
  // Starts again at 0 though 2 bytes are gone from the pipe: they come from the kept bytes. The
  // next read starts 4 bytes before the 100004 streamed so far, and ends at 200004.
  EXPECT_EQ(Read(source, 0, 100004), bytes.substr(0, 100004));
  EXPECT_EQ(Read(source, 100000, 100004), bytes.substr(100000, 100004));
  EXPECT_EQ(Read(source, 200100, 10), bytes.substr(200100, 10));  // a gap is passed over
  EXPECT_EQ(Read(source, 200105, 200000), bytes.substr(200105));
  // What it no longer keeps is refused.
  std::string scratch(10, '\0');
  std::size_t got = 1;
  // By now all 300000 bytes have gone by and at most the last 512 are kept. got starts as 1 to
  // show that the failure sets it to 0.
  EXPECT_FALSE(source.ReadAt(0, scratch.data(), 10, got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(source.Reason(), "cannot read back in a pipe");
}

TEST(FileSource, APipeIsSpooledForRandomAccess) {
  const std::string bytes = "MZ" + Pattern(70000);
  Pipe pipe(bytes);
  FileSource source;
  ASSERT_TRUE(source.Open(pipe.Path().c_str()));
  EXPECT_EQ(Read(source, 0, 2), "MZ");
  // The two bytes read above are still kept, so the copy begins with them and its size is the full
  // 70002.
  ASSERT_TRUE(source.Spool()) << source.Reason();
  EXPECT_FALSE(source.IsStream());
  EXPECT_EQ(source.Size(), bytes.size());
  EXPECT_EQ(Read(source, 60000, 20000), bytes.substr(60000));
  EXPECT_EQ(Read(source, 0, 28), bytes.substr(0, 28));
}

TEST(FileSource, ASpoolStopsAtItsLimit) {
  // The pipe's writer is left with bytes nobody reads.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  const std::string bytes = "MZ" + Pattern(300000);
  // A limit of 1 is below the 2 bytes already read, so even kept bytes must be cut.
  for (const std::uint64_t limit : {1u, 1000u, 200000u}) {
    Pipe pipe(bytes);
    FileSource source;
    ASSERT_TRUE(source.Open(pipe.Path().c_str()));
    EXPECT_EQ(Read(source, 0, 2), "MZ");
    ASSERT_TRUE(source.Spool(limit)) << source.Reason();
    EXPECT_EQ(source.Size(), limit);
    EXPECT_EQ(Read(source, 0, 300000), bytes.substr(0, limit));
    EXPECT_TRUE(source.Close());
  }
  signal(SIGPIPE, previous);
}

TEST(FileSource, FailuresKeepTheSystemsReason) {
  const ScratchFolder scratch;
  FileSource source;
  EXPECT_FALSE(source.Open((scratch.Path() + "/none").c_str()));
  EXPECT_EQ(source.Reason(), "No such file or directory");
  EXPECT_FALSE(source.Open(scratch.Path().c_str()));
  EXPECT_EQ(source.Reason(), "Is a directory");

  // /proc gives its files the size 0; this one fails when read.
  ASSERT_TRUE(source.Open("/proc/self/mem"));
  EXPECT_EQ(source.Size(), kUnknownSize);
  char byte;
  std::size_t got;
  // Nothing is mapped at address 0 of the process, so the system refuses the read with EIO.
  EXPECT_FALSE(source.ReadAt(0, &byte, 1, got));
  EXPECT_EQ(source.Reason(), "Input/output error");
  EXPECT_FALSE(source.Cancelled());
  EXPECT_TRUE(source.Close());
}

TEST(FileSource, TheCancelFlagStopsTheReadsAndTheCounterCountsThem) {
  const ScratchFolder scratch;
  FileSource source;
  ASSERT_TRUE(source.Open(WriteFile(scratch.Path() + "/f", Pattern(1000)).c_str()));
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> counted{0};
  source.SetCancel(&cancel);
  source.SetByteCounter(&counted);
  EXPECT_EQ(Read(source, 900, 200).size(), 100u);
  // The 100 bytes that came are counted, not the 200 asked for.
  EXPECT_EQ(counted.load(), 100u);
  cancel.store(true);
  char byte;
  std::size_t got;
  EXPECT_FALSE(source.ReadAt(0, &byte, 1, got));
  EXPECT_TRUE(source.Cancelled());
}

}  // namespace
}  // namespace loxa
