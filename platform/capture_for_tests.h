#pragma once

// For tests: attaches the program's channels to temporary files, so that a
// routine writes exactly as in the program and its output can be read back.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/channels.h"

namespace loxa::testing {

class CapturedChannels {
 public:
  // input is what standard input (and a console without terminal) reads.
  explicit CapturedChannels(const std::string& input = "")
      : console_(std::tmpfile()), output_(std::tmpfile()), input_(std::tmpfile()) {
    std::fputs(input.c_str(), input_);
    std::fflush(input_);
    std::rewind(input_);
    AttachChannels(fileno(console_), -1, fileno(input_), fileno(output_));
  }
  ~CapturedChannels() {
    std::fclose(console_);
    std::fclose(output_);
    std::fclose(input_);
  }
  CapturedChannels(const CapturedChannels&) = delete;
  CapturedChannels& operator=(const CapturedChannels&) = delete;

  // Everything written so far to the console, and to standard output.
  std::string Console() { return Contents(console_); }
  std::string Output() { return Contents(output_); }

 private:
  static std::string Contents(std::FILE* file) {
    FlushOutput();
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fileno(file), buffer, sizeof buffer, at);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

  std::FILE* console_;
  std::FILE* output_;
  std::FILE* input_;
};

}  // namespace loxa::testing
