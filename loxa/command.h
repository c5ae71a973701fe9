#pragma once

// What a command of loxa (refs, and the commands to come) is to the frame
// that runs it. The frame owns what all commands share: the options of
// images, kinds, output and files, the walk over the files, the threads,
// the output in order and the exit status. A command brings its own options
// and operands, and the work on one file: a FileWorker per thread, which
// searches one image and writes the file's output.

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loxa/ordered_output.h"
#include "platform/walk.h"
#include "search/image.h"
#include "search/kinds.h"

namespace loxa {

// The options that every command takes.
struct SharedOptions {
  ImageOptions image;
  KindSet kinds = kDefaultKinds;  // the command's default unless -k is given
  bool json = false;              // --json: JSON Lines
  bool quiet = false;             // -q: no output, the status only; the run ends at the first find
  enum class Names { Auto, Always, Never } names = Names::Auto;  // -H, -h
  WalkOptions walk;                                              // -r, -R, -L
  unsigned threads = 0;  // -j: 0 for the processors available
  bool progress = true;  // --no-progress turns it off
  std::vector<std::string> files;
};

// One file to search, as the frame hands it to a command's worker.
struct FileJob {
  const std::string& name;    // the name's bytes, as given or as the walk made it
  std::string_view prefix;    // text output: the name as shown and ":", or empty
  std::string_view jsonName;  // the name as a JSON value
  ByteSource& source;
  const Image& image;
  std::atomic<bool>& stop;  // a worker sets it to end the whole run (-q found something)
  // The references at positions from here on belong to the next part of a
  // large file (see Command::SearchesParts); the bytes after it only
  // complete those before it.
  std::uint64_t limit = kUnknownSize;
};

struct FileResult {
  bool found = false;       // something was found
  bool readFailed = false;  // a read of the source failed; the frame reports its reason
  std::string error;        // why the file could not be searched otherwise, or empty
};

class FileWorker {
 public:
  virtual ~FileWorker() = default;
  // Searches the job's image and writes its output to out.
  virtual FileResult Search(const FileJob& job, FileOutput& out) = 0;
};

// An option of a command's own, as getopt_long takes it: key is its short
// letter, or a number from kCommandKeys up for one that has only a long name.
inline constexpr int kCommandKeys = 1000;
struct CommandOption {
  const char* name;
  bool takesValue;
  int key;
};

class Command {
 public:
  virtual ~Command() = default;

  virtual std::string_view Name() const = 0;
  // What follows "loxa NAME " in the usage line, e.g. "[OPTION]... ADDRESS FILE...".
  virtual std::string_view Synopsis() const = 0;
  // One line on what it does.
  virtual std::string_view Summary() const = 0;
  // Its --help: what it does, its operands and its own options.
  virtual std::string_view Help() const = 0;
  virtual std::span<const CommandOption> Options() const = 0;
  virtual KindSet DefaultKinds() const = 0;
  // True for a command that reads an image more than once: a pipe is then
  // copied to a file first, whatever its image.
  virtual bool ReadsImageTwice() const { return false; }

  // Takes one of its own options (value null for one without a value).
  // Returns the one-line error for a bad value, else empty.
  virtual std::string TakeOption(int key, const char* value) = 0;
  // Takes the operands that come before the files from the front of
  // operands, removing them. Returns the one-line error, else empty.
  virtual std::string TakeOperands(std::vector<std::string>& operands) = 0;

  // A worker for one thread, once the options are settled.
  virtual std::unique_ptr<FileWorker> NewWorker(const SharedOptions& shared) const = 0;

  // Whether a large flat file may be searched in parts on many threads:
  // each part's job is an image of its part, and its output stands for its
  // part alone. Not when the output needs the whole file (a count).
  virtual bool SearchesParts(const SharedOptions& shared) const = 0;
};

}  // namespace loxa
