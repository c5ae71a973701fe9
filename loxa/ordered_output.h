#pragma once

// The output of files searched at once on many threads, written as one
// thread would write it: each file's output on standard output, then its
// message (an error, a warning) on standard error, file after file in the
// order the files were handed out. The file whose turn it is writes
// straight through; the others keep their output until their turn, up to a
// budget shared by all, and then wait. Their turn always comes, since every
// file before them is being searched or is done; so memory stays bounded
// whatever the size and number of files. A full buffer is kept as it is and
// its thread goes on in a spare one; the spares are reused, never freed, so
// that the memory of a long run is the budget and a buffer per thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream_writer.h"

namespace loxa {

class OrderedOutput;

// A part of a file's output that waits for its turn.
struct KeptPiece {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  bool buffer = false;  // a whole buffer of FileOutput::kCapacity, to be reused
};

// The output of one file at a time, filled by one thread.
class FileOutput {
 public:
  // The bytes of the buffer.
  static constexpr std::size_t kCapacity = 16 * 1024;

  FileOutput() : buffer_(new char[kCapacity]) {}

  // Room for size bytes at the end of the output, to be filled and then
  // handed over with Commit(size). Room for more than kCapacity (a line
  // with a very long name) is a separate buffer, put after the rest when
  // committed.
  char* Reserve(std::size_t size) {
    if (kCapacity - used_ < size) return ReserveBeyond(size);
    return buffer_.get() + used_;
  }
  void Commit(std::size_t size) {
    if (!oversized_.empty()) {
      CommitOversized(size);
      return;
    }
    used_ += size;
  }

  // Appends the bytes.
  void Put(std::string_view bytes);

 private:
  friend class OrderedOutput;
  void Spill();
  char* ReserveBeyond(std::size_t size);
  void CommitOversized(std::size_t size);

  OrderedOutput* owner_ = nullptr;
  std::uint64_t index_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::vector<KeptPiece> kept_;  // output that waits for the turn, in order
  std::vector<char> oversized_;  // the room reserved beyond kCapacity, until committed
};

// Serialises text on the standard streams when one of them is a terminal
// that also shows a line that must be cleared first (the progress line).
class TerminalLine {
 public:
  virtual ~TerminalLine() = default;
  // Called with the line's lock held, before text goes to the terminal.
  virtual void ClearLocked() = 0;
  virtual std::mutex& Lock() = 0;
};

class OrderedOutput {
 public:
  struct Options {
    std::size_t budget = 2 * 1024 * 1024;  // bytes kept for files whose turn has not come
    bool flushEachFile = false;            // standard output is a terminal
    TerminalLine* line = nullptr;          // cleared before writing to a terminal
  };

  // stop is set when a write fails, and stops the waiting when set by others.
  OrderedOutput(StreamWriter& out, StreamWriter& err, std::atomic<bool>& stop, Options options);

  // The next file's output goes to output: files are numbered from 0 in the
  // order they are handed out, and each is begun once.
  void Begin(FileOutput& output, std::uint64_t index);

  // Ends the file: its output, then the message (may be empty) on standard
  // error.
  void Finish(FileOutput& output, std::string message);

  // Wakes the threads that wait, after stop has been set.
  void WakeAll();

 private:
  friend class FileOutput;
  struct Done {
    std::vector<KeptPiece> kept;
    std::string message;
    std::size_t charge = 0;  // what it counts against the budget
  };
  // What a file that is done counts against the budget beside its output,
  // so that many files without output cannot fill memory either.
  static constexpr std::size_t kDoneCost = 128;
  // Output up to this size is kept as a copy; more, as the whole buffer.
  static constexpr std::size_t kMostCopied = 4096;

  bool MyTurn(const FileOutput& output) const {
    return turn_.load(std::memory_order_acquire) == output.index_;
  }
  // Keeps the buffer's bytes until the turn comes, waiting for room in the
  // budget for them and `extra` bytes more; false, keeping nothing, when the
  // turn came meanwhile. Once the run stops, drops all the file kept and
  // returns true. REQUIRES: the lock held.
  bool Keep(FileOutput& output, std::size_t extra, std::unique_lock<std::mutex>& lock);
  // Gives back budget and wakes those who wait for it.
  void Release(std::size_t bytes);
  // Writes what the file kept and its buffer. REQUIRES: its turn.
  void WriteOwn(FileOutput& output);
  void WriteKept(std::vector<KeptPiece>& kept);
  // What a piece counts against the budget.
  static std::size_t Charge(std::size_t used) {
    return used > kMostCopied ? FileOutput::kCapacity : used;
  }
  void WriteMessage(const std::string& message);
  // Gives the turn to the file after `index`, writing out the files after it
  // that are done.
  void PassTurn(std::uint64_t index);
  void Put(StreamWriter& writer, std::string_view bytes);
  void Flush(StreamWriter& writer);

  StreamWriter& out_;
  StreamWriter& err_;
  std::atomic<bool>& stop_;
  Options options_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::uint64_t> turn_{0};
  std::size_t keptBytes_ = 0;
  std::map<std::uint64_t, Done> done_;
  std::vector<std::unique_ptr<char[]>> spares_;  // buffers to reuse
};

}  // namespace loxa
