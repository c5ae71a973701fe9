#pragma once

// For tests: a scratch folder for a test's files, whole files written and read
// back as bytes, and a standard stream pointed at a file.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace loxa::testing {

// A fresh folder, removed with all it holds at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/loxa-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Writes the file anew with exactly these bytes; returns its path.
inline std::string WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// In a child about to run the program: makes fd the file at path, opened
// with flags (created when O_CREAT is among them). Nothing for an empty path.
// Ends the child with status 126 when the file cannot be had.
inline void Redirect(const std::string& path, int flags, int fd) {
  if (path.empty()) return;
  const int opened = open(path.c_str(), flags, 0644);
  if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
  if (opened != fd) close(opened);
}

}  // namespace loxa::testing
