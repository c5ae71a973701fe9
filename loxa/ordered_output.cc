/*
 * Lets many threads fill outputs at once while the bytes reach the stream in file order. Each
 * FileOutput collects bytes and spills when full: straight to the stream if turn_ equals its
 * index, otherwise into kept pieces charged to a shared budget. Finish either writes the file and
 * passes the turn, or parks it in done_ for the thread that later passes the turn. The turn moves
 * only through Finish, so each index begun must be finished. mutex_ guards keptBytes_, done_ and
 * spares_, and is released while streams are written.
 */
#include "loxa/ordered_output.h"

#include <algorithm>
#include <cstring>

namespace loxa {

// A full buffer is spilled only when more bytes come. With 1000 bytes used, a put of 20000 copies
// 15384, spills, then copies the other 4616.
void FileOutput::Put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == kCapacity) Spill();
    const std::size_t n = std::min(bytes.size(), kCapacity - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

char* FileOutput::ReserveBeyond(std::size_t size) {
  if (size > kCapacity) {
    oversized_.resize(size);
    return oversized_.data();
  }
  // Every path through Spill leaves used_ at 0, so size now fits. Spill may also replace buffer_,
  // so the pointer is taken afterwards.
  Spill();
  return buffer_.get() + used_;
}

void FileOutput::CommitOversized(std::size_t size) {
  std::vector<char> bytes;
  // The swap leaves oversized_ empty, which is how Commit knows that the next reservation is an
  // ordinary one.
  bytes.swap(oversized_);
  Put(std::string_view(bytes.data(), size));
}

void FileOutput::Spill() {
  OrderedOutput& owner = *owner_;
  // Checking without the lock is enough: once the turn is this file's, only its own thread passes
  // it on.
  if (!owner.MyTurn(*this)) {
    std::unique_lock<std::mutex> lock(owner.mutex_);
    if (owner.Keep(*this, 0, lock)) return;
  }
  owner.WriteOwn(*this);
}

OrderedOutput::OrderedOutput(StreamWriter& out, StreamWriter& err, std::atomic<bool>& stop,
                             Options options)
    : out_(out), err_(err), stop_(stop), options_(options) {}

void OrderedOutput::Begin(FileOutput& output, std::uint64_t index) {
  output.owner_ = this;
  output.index_ = index;
  output.used_ = 0;
  output.kept_.clear();
}

bool OrderedOutput::Keep(FileOutput& output, std::size_t extra,
                         std::unique_lock<std::mutex>& lock) {
  const std::size_t need = Charge(output.used_) + extra;
  // A need above the whole budget just waits for the turn or the stop.
  changed_.wait(
      lock, [&] { return stop_.load() || MyTurn(output) || keptBytes_ + need <= options_.budget; });
  if (stop_.load()) {
    // Nothing more is written: what the file kept is given back.
    for (KeptPiece& piece : output.kept_) {
      keptBytes_ -= Charge(piece.size);
      if (piece.buffer) spares_.push_back(std::move(piece.bytes));
    }
    output.kept_.clear();
    output.used_ = 0;
    return true;
  }
  if (MyTurn(output)) return false;
  KeptPiece piece;
  piece.size = output.used_;
  // 5000 bytes move the whole buffer and are charged 16384; 300 bytes are copied and charged 300.
  if (output.used_ > kMostCopied) {
    piece.bytes = std::move(output.buffer_);
    piece.buffer = true;
    if (spares_.empty()) {
      output.buffer_.reset(new char[FileOutput::kCapacity]);
    } else {
      output.buffer_ = std::move(spares_.back());
      spares_.pop_back();
    }
  } else if (output.used_ > 0) {
    piece.bytes.reset(new char[output.used_]);
    std::memcpy(piece.bytes.get(), output.buffer_.get(), output.used_);
  }
  if (piece.size > 0) output.kept_.push_back(std::move(piece));
  keptBytes_ += need;
  output.used_ = 0;
  return true;
}

void OrderedOutput::Release(std::size_t bytes) {
  if (bytes == 0) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    keptBytes_ -= bytes;
  }
  changed_.notify_all();
}

void OrderedOutput::Put(StreamWriter& writer, std::string_view bytes) {
  if (options_.line != nullptr && options_.flushEachFile && &writer == &out_) {
    // Standard output shares the terminal with the progress line.
    const std::lock_guard<std::mutex> lock(options_.line->Lock());
    options_.line->ClearLocked();
    writer.Put(bytes);
    // Flushed while the line's lock is held, so the text is out before the progress line can be
    // drawn again.
    writer.Flush();
  } else {
    writer.Put(bytes);
  }
  // Only a failure of standard output ends the run; one on standard error is ignored here.
  if (writer.Failed() && &writer == &out_) {
    stop_.store(true);
    WakeAll();
  }
}

void OrderedOutput::Flush(StreamWriter& writer) {
  if (!writer.Flush() && &writer == &out_) {
    stop_.store(true);
    WakeAll();
  }
}

void OrderedOutput::WriteKept(std::vector<KeptPiece>& kept) {
  if (kept.empty()) return;
  std::size_t bytes = 0;
  for (const KeptPiece& piece : kept) {
    if (!stop_.load()) Put(out_, std::string_view(piece.bytes.get(), piece.size));
    bytes += Charge(piece.size);
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (KeptPiece& piece : kept) {
      if (piece.buffer) spares_.push_back(std::move(piece.bytes));
    }
    keptBytes_ -= bytes;
  }
  kept.clear();
  changed_.notify_all();
}

void OrderedOutput::WriteOwn(FileOutput& output) {
  // Kept pieces are older than the buffer's bytes, so they go first.
  WriteKept(output.kept_);
  if (!stop_.load()) Put(out_, std::string_view(output.buffer_.get(), output.used_));
  output.used_ = 0;
}

void OrderedOutput::WriteMessage(const std::string& message) {
  if (message.empty() || stop_.load()) return;
  // What the file wrote before the message comes before it on a shared
  // terminal or file too.
  Flush(out_);
  if (options_.line != nullptr) {
    const std::lock_guard<std::mutex> lock(options_.line->Lock());
    options_.line->ClearLocked();
    err_.Put(message);
    err_.Flush();
  } else {
    err_.Put(message);
    err_.Flush();
  }
}

void OrderedOutput::Finish(FileOutput& output, std::string message) {
  if (!MyTurn(output)) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t extra = kDoneCost + message.size();
    if (Keep(output, extra, lock)) {
      if (stop_.load()) return;
      // The charge covers only the extra, since WriteKept gives back what the pieces cost.
      done_[output.index_] = Done{std::move(output.kept_), std::move(message), extra};
      output.kept_.clear();
      return;
    }
  }
  WriteOwn(output);
  WriteMessage(message);
  if (options_.flushEachFile) Flush(out_);
  PassTurn(output.index_);
}

void OrderedOutput::PassTurn(std::uint64_t index) {
  // Moving the turn and looking in done_ happen under one lock, as do Keep's last check of the
  // turn and the parking in Finish. So a file is either found here or sees its turn itself. If 4
  // ends with 5 and 6 done, this thread writes both and leaves the turn at 7.
  std::unique_lock<std::mutex> lock(mutex_);
  for (std::uint64_t next = index + 1;; ++next) {
    turn_.store(next, std::memory_order_release);
    changed_.notify_all();
    const auto found = done_.find(next);
    if (found == done_.end()) return;
    Done done = std::move(found->second);
    done_.erase(found);
    // The turn is a file that is done: nobody else writes until it passes.
    lock.unlock();
    WriteKept(done.kept);
    WriteMessage(done.message);
    if (options_.flushEachFile) Flush(out_);
    Release(done.charge);
    lock.lock();
  }
}

void OrderedOutput::WakeAll() {
  { const std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

}  // namespace loxa
