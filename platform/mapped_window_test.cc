/*
 * Drives MappedWindow directly on a file descriptor, with a window of four pages so that small
 * files already make it move. The View helper copies each view into a string at once, because the
 * next call may unmap the bytes. The tests then change the file's size between calls: a window
 * mapped after the change follows the new size, while one mapped before it reads as zeros past the
 * new end and fails from then on until it is released.
 */
#include "platform/mapped_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/files_for_tests.h"

namespace loxa {
namespace {

using testing::ScratchFolder;
using testing::WriteFile;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kWindow = 4 * kPage;

// Bytes that differ from position to position, so that a misplaced view shows.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string View(MappedWindow& window, int fd, std::uint64_t position, std::size_t count) {
  const std::uint8_t* view = nullptr;
  std::size_t got = 0;
  int error = 0;
  EXPECT_TRUE(window.View(fd, position, count, view, got, error)) << error;
  EXPECT_NE(view, nullptr);
  return std::string(reinterpret_cast<const char*>(view), got);
}

TEST(MappedWindow, ViewsTheFileWhereAskedAcrossWindowsAndUpToItsEnd) {
  const ScratchFolder scratch;
  const std::size_t size = 10 * kPage + 123;
  const std::string bytes = Pattern(size);
  const int fd = open(WriteFile(scratch.Path() + "/f", bytes).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  if (sysconf(_SC_PAGESIZE) != static_cast<long>(kPage)) GTEST_SKIP() << "pages of another size";
  MappedWindow window(kWindow);
  // The order counts, as each case starts from the window the last one left. The first maps 0 to
  // 16384; 12293 + 4096 = 16389 passes that end, so the window moves to the page at 12288. The
  // view of 32768 bytes from 4097 stretches its window to 32769 bytes, since it begins one byte
  // into its page.
  struct Case {
    const char* what;
    std::uint64_t position;
    std::size_t count;
  } const cases[] = {
      {"the first bytes", 0, 100},
      {"on, in the same window", 3 * kPage + 5, kPage - 10},
      {"back, in the same window", 1, 3 * kPage},
      {"across the window's end: the next window", 3 * kPage + 5, kPage},
      {"more than a window at once", kPage + 1, 2 * kWindow},
      {"back before the window", 7, 2 * kPage},
      {"up to the end of the file", size - 50, 50},
      {"past the end of the file: cut there", size - 50, 500},
      {"from the end", size, 10},
      {"beyond the end", size + kWindow, 10},
      {"again within the file", 5 * kPage, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // substr throws for a position beyond the size, so those cases expect an empty string here.
    const std::string expected =
        c.position >= size ? "" : bytes.substr(static_cast<std::size_t>(c.position), c.count);
    EXPECT_EQ(View(window, fd, c.position, c.count), expected);
  }
  int error = 0;
  EXPECT_TRUE(window.Release(error));
  EXPECT_TRUE(window.Release(error)) << "nothing to release";
  close(fd);
}

TEST(MappedWindow, AFileThatShrankIsViewedAsFarAsItStillGoes) {
  const ScratchFolder scratch;
  const std::string bytes = Pattern(6 * kPage);
  const std::string path = WriteFile(scratch.Path() + "/f", bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  MappedWindow window(kWindow);
  EXPECT_EQ(View(window, fd, 0, 10), bytes.substr(0, 10));
  // The new size, 16484, lies past the first window's end at 16384, so no mapped page is lost. The
  // view from 16374 needs a new window, which takes the size afresh and leaves 110 bytes.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kWindow + 100)), 0);
  // The next window is mapped over the file as it is now, never past its end.
  EXPECT_EQ(View(window, fd, kWindow - 10, 1000), bytes.substr(kWindow - 10, 110));
  EXPECT_EQ(View(window, fd, 5 * kPage, 10), "");
  close(fd);
}

TEST(MappedWindow, AFileThatShrinksUnderAWindowReadsAsZerosAndFailsTheNextView) {
  const ScratchFolder scratch;
  const std::string bytes = Pattern(3 * kPage);
  const std::string path = WriteFile(scratch.Path() + "/f", bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  MappedWindow window(kWindow);
  const std::uint8_t* view = nullptr;
  std::size_t got = 0;
  int error = 0;
  ASSERT_TRUE(window.View(fd, 0, 3 * kPage, view, got, error));
  ASSERT_EQ(got, 3 * kPage);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kPage)), 0);
  // Past the new end the system has no page: instead of SIGBUS, zeros.
  EXPECT_EQ(view[10], static_cast<std::uint8_t>(bytes[10]));
  // The fault raised here marks the window short, and the two failures below rest on that mark.
  EXPECT_EQ(view[2 * kPage + 10], 0);
  // Bytes 0 to 9 are still in the file, but the mark is tested before the position, so the whole
  // window is refused.
  EXPECT_FALSE(window.View(fd, 0, 10, view, got, error));
  EXPECT_EQ(error, MappedWindow::kShrank);
  error = 0;
  // The window is unmapped even though the call fails, which lets the next view map a new one.
  EXPECT_FALSE(window.Release(error));
  EXPECT_EQ(error, MappedWindow::kShrank);
  // A window mapped afresh is whole again.
  EXPECT_EQ(View(window, fd, 0, 10), bytes.substr(0, 10));
  EXPECT_TRUE(window.Release(error));
  close(fd);
}

TEST(MappedWindow, FailuresGiveTheSystemsError) {
  MappedWindow window(kWindow);
  const std::uint8_t* view = nullptr;
  std::size_t got = 0;
  int error = 0;
  // Asking for the file's size fails first, so no mapping is tried.
  EXPECT_FALSE(window.View(-1, 0, 10, view, got, error));
  EXPECT_EQ(error, EBADF);
}

}  // namespace
}  // namespace loxa
