#include "loxa/progress.h"

#include <cstdio>

#include "platform/line_signals.h"

namespace loxa {

namespace {
// The line's control sequences: CR goes to its start, CSI K erases from the
// cursor to its end.
constexpr char kToStart[] = "\r";
constexpr char kEraseToEnd[] = "\x1b[K";
}  // namespace

std::string ProgressText(std::uint64_t files, std::uint64_t bytes, double seconds) {
  const double megabytes = static_cast<double>(bytes) / 1e6;
  const double rate = seconds > 0 ? megabytes / seconds : 0;
  char text[96];
  std::snprintf(text, sizeof text, "%llu file%s, %.1f MB, %.1f MB/s",
                static_cast<unsigned long long>(files), files == 1 ? "" : "s", megabytes, rate);
  return text;
}

void ProgressLine::Show(const std::string& text, int columns) {
  const std::lock_guard<std::mutex> lock(mutex_);
  err_.Put(kToStart);
  // Short of the last column, so that the terminal never wraps it onto a
  // line of its own. The text is ASCII: a byte a column.
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  err_.Put(std::string_view(text).substr(0, room));
  err_.Put(kEraseToEnd);
  err_.Flush();
  shown_ = true;
  MarkLineShown(true);
}

void ProgressLine::Clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

void ProgressLine::ClearLocked() {
  if (!shown_) return;
  err_.Put(kToStart);
  err_.Put(kEraseToEnd);
  err_.Flush();
  shown_ = false;
  MarkLineShown(false);
}

}  // namespace loxa
