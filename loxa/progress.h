#pragma once

// The progress line of a long run on a terminal: files searched, bytes
// read and the rate, rewritten in place on standard error and erased at the
// end, or when a signal ends the run, so that nothing of it stays in the
// terminal's text.

#include <cstdint>
#include <mutex>
#include <string>

#include "loxa/ordered_output.h"
#include "platform/stream_writer.h"

namespace loxa {

// "N files, X.Y MB, R.S MB/s" (decimal megabytes).
std::string ProgressText(std::uint64_t files, std::uint64_t bytes, double seconds);

class ProgressLine final : public TerminalLine {
 public:
  explicit ProgressLine(StreamWriter& err) : err_(err) {}

  // Shows the text in place of what the line showed, cut to fit a
  // terminal of that many columns.
  void Show(const std::string& text, int columns);
  // Erases the line if it shows something.
  void Clear();

  void ClearLocked() override;
  std::mutex& Lock() override { return mutex_; }

 private:
  StreamWriter& err_;
  std::mutex mutex_;
  bool shown_ = false;
};

}  // namespace loxa
