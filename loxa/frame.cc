#include "loxa/frame.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "loxa/format.h"
#include "loxa/progress.h"
#include "platform/file_source.h"
#include "platform/line_signals.h"
#include "platform/stream_writer.h"
#include "platform/walk.h"
#include "search/image.h"
#include "search/reference_scan.h"

namespace loxa {

namespace {

constexpr std::size_t kStandardOutputBuffer = 64 * 1024;
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);
constexpr const char* kNotMz = "not an MZ executable with a whole header";

// A flat image narrowed to one part of its file, and the limit of the
// positions that the part reports. False when the part has nothing to search.
bool NarrowToPart(Image& image, std::uint64_t part, std::uint64_t& limit);

class SearchRun {
 public:
  SearchRun(const Command& command, const SharedOptions& shared)
      : command_(command),
        shared_(shared),
        walk_(shared.files, shared.walk),
        outTerminal_(IsTerminal(1)),
        errTerminal_(IsTerminal(2)),
        progressShown_(shared.progress && errTerminal_ && TerminalRewritesLines()),
        line_(err_),
        output_(out_, err_, stop_,
                OrderedOutput::Options{.flushEachFile = outTerminal_,
                                       .line = progressShown_ ? &line_ : nullptr}) {}

  int Go();

 private:
  // Searches files until the walk ends or the run stops; worker is true on
  // a thread of the pool, which counts itself out at the end.
  void Work(bool worker);
  // Starts one more thread while the pool is smaller than the threads
  // asked for: files come one at a time, so that a run of one file starts
  // none.
  void Grow();
  // Shows the progress line from a second on, until the run is finished.
  void ShowProgress();
  // Which part of a file a search covers.
  struct Part {
    std::uint64_t index = 0;
    std::uint64_t count = 0;  // 0: the whole file
  };
  // Takes the next item to search: the next part of a file in parts, or the
  // walk's next item. False when there is none.
  bool Take(WalkItem& item, Part& part, std::uint64_t& index);
  // Opens the item's file and settles its image. False, with the reason
  // (empty when the run stops), when it cannot.
  bool Open(const WalkItem& item, FileSource& source, Image& image, std::string& reason);
  // Readies a pipe for the image reader: an MZ image, or any image of a
  // command that reads it twice, is copied to a file. False, with the
  // reason (empty when the run stops), when it cannot be.
  bool SettleStream(FileSource& source, std::string& reason) const;
  // Searches one item of the walk; returns its message for standard error.
  std::string Search(const WalkItem& item, Part part, FileWorker& worker, FileOutput& out);
  std::string Error(const std::string& name, const std::string& reason);
  bool NameShown(const WalkItem& item) const;

  const Command& command_;
  const SharedOptions& shared_;
  FileWalk walk_;
  std::mutex walkMutex_;
  std::uint64_t nextIndex_ = 0;
  bool splitting_ = false;  // large files may be searched in parts
  bool alone_ = false;      // one file at a time: no other thread to stall
  WalkItem partedItem_;     // the file whose parts are being handed out
  Part nextPart_;

  StreamWriter out_{1, kStandardOutputBuffer};
  StreamWriter err_{2, 4096};
  const bool outTerminal_;
  const bool errTerminal_;
  const bool progressShown_;
  ProgressLine line_;
  std::atomic<bool> stop_{false};
  OrderedOutput output_;

  std::atomic<bool> found_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> bytes_{0};

  unsigned threads_ = 0;  // the main thread and its pool, at most; settled by the first Grow
  std::mutex poolMutex_;
  std::condition_variable poolChanged_;
  std::vector<std::thread> pool_;  // started, never more than threads_ - 1
  unsigned running_ = 0;           // threads of the pool not yet done
  bool finished_ = false;          // every file is done: the progress line goes
};

bool SearchRun::NameShown(const WalkItem& item) const {
  switch (shared_.names) {
    case SharedOptions::Names::Always:
      return true;
    case SharedOptions::Names::Never:
      return false;
    case SharedOptions::Names::Auto:
      break;
  }
  return shared_.files.size() > 1 || item.inFolder;
}

std::string SearchRun::Error(const std::string& name, const std::string& reason) {
  failed_.store(true);
  return Join({"loxa: ", ShownName(name, errTerminal_), ": ", reason, "\n"});
}

bool SearchRun::Take(WalkItem& item, Part& part, std::uint64_t& index) {
  const std::lock_guard<std::mutex> lock(walkMutex_);
  if (stop_.load()) return false;
  if (nextPart_.index < nextPart_.count) {
    item = partedItem_;
    part = nextPart_;
    ++nextPart_.index;
  } else {
    if (!walk_.Next(item)) return false;
    part = Part{};
    if (splitting_ && item.type == WalkItem::Type::File && item.size >= kSplitBytes) {
      part.count = (item.size + kPartBytes - 1) / kPartBytes;
      partedItem_ = item;
      nextPart_ = Part{1, part.count};
    }
  }
  index = nextIndex_++;
  return true;
}

bool NarrowToPart(Image& image, std::uint64_t part, std::uint64_t& limit) {
  // An MZ image is searched whole, by the first part.
  if (image.mz) return part == 0;
  const std::uint64_t begin = part * kPartBytes;
  if (begin >= image.length) return false;  // the file has shrunk
  const std::uint64_t length = std::min(kPartBytes, image.length - begin);
  image.length = std::min(length + kLookahead, image.length - begin);
  image.start = begin;
  image.flatOffset = static_cast<std::uint16_t>(image.flatOffset + begin);
  limit = length;
  return true;
}

bool SearchRun::SettleStream(FileSource& source, std::string& reason) const {
  const ImageFormat format = shared_.image.format;
  const bool twice = command_.ReadsImageTwice();
  // A flat pipe is read as it comes, by a command that reads it once.
  if (format == ImageFormat::Flat && !twice) return true;
  std::uint8_t head[kMzHeaderBytes];
  std::size_t got = 0;
  if (!source.ReadAt(0, head, sizeof head, got)) {
    if (!source.Cancelled()) reason = source.Reason();
    return false;
  }
  const bool mz = format != ImageFormat::Flat && HasMzSignature(head, got);
  if (format == ImageFormat::Mz && (!mz || got < sizeof head)) {
    // Known from the first bytes: nothing more is read.
    reason = kNotMz;
    return false;
  }
  // An MZ image is read out of order, and a command that reads its image
  // twice reads even a flat one again: the pipe is copied to a file first,
  // an MZ image only as far as its reader can look.
  if (!mz && !twice) return true;
  const std::uint64_t limit = mz && got == sizeof head ? MzBytesRead(head) : kUnknownSize;
  if (source.Spool(limit)) return true;
  if (!source.Cancelled()) reason = source.Reason();
  return false;
}

bool SearchRun::Open(const WalkItem& item, FileSource& source, Image& image, std::string& reason) {
  bool opened;
  if (item.type == WalkItem::Type::StandardInput)
    opened = source.OpenStandardInput();
  else if (item.folder)
    opened = source.OpenAt(item.folder->Descriptor(), item.name.c_str() + item.leaf);
  else
    opened = source.Open(item.name.c_str());
  if (!opened) {
    reason = source.Reason();
    return false;
  }
  source.SetCancel(&stop_);
  source.SetByteCounter(&bytes_);
  if (source.IsStream() && !SettleStream(source, reason)) return false;
  switch (ReadImage(source, source.Size(), shared_.image, image)) {
    case ImageStatus::Ok:
      return true;
    case ImageStatus::HeaderNotWhole:
      reason = kNotMz;
      return false;
    case ImageStatus::ReadFailed:
      if (!source.Cancelled()) reason = source.Reason();
      return false;
  }
  return false;
}

std::string SearchRun::Search(const WalkItem& item, Part part, FileWorker& worker,
                              FileOutput& out) {
  switch (item.type) {
    case WalkItem::Type::Error:
      return Error(item.name, item.reason);
    case WalkItem::Type::Warning:
      return Join({"loxa: warning: ", ShownName(item.name, errTerminal_), ": ", item.reason, "\n"});
    case WalkItem::Type::File:
    case WalkItem::Type::StandardInput:
      break;
  }
  FileSource source;
  Image image;
  std::string reason;
  if (!Open(item, source, image, reason)) {
    // What keeps a file from being searched at all is told by its first
    // part only.
    return part.index == 0 && !reason.empty() ? Error(item.name, reason) : std::string();
  }
  std::uint64_t limit = kUnknownSize;
  if (part.count > 0 && !NarrowToPart(image, part.index, limit)) return {};
  source.AllowViews(alone_ && part.count == 0);
  const bool named = NameShown(item);
  const std::string prefix =
      named && !shared_.json ? Join({ShownName(item.name, outTerminal_), ":"}) : std::string();
  const std::string jsonName = shared_.json ? JsonName(item.name) : "";
  const FileJob job{item.name, prefix, jsonName, source, image, stop_, limit};
  const FileResult result = worker.Search(job, out);
  if (result.found) found_.store(true);
  std::string message;
  if (result.readFailed && !source.Cancelled())
    message = Error(item.name, source.Reason());
  else if (!result.error.empty())
    message = Error(item.name, result.error);
  if (!source.Close() && message.empty()) message = Error(item.name, source.Reason());
  return message;
}

void SearchRun::Work(bool worker) {
  const std::unique_ptr<FileWorker> fileWorker = command_.NewWorker(shared_);
  FileOutput out;
  WalkItem item;
  Part part;
  std::uint64_t index;
  while (Take(item, part, index)) {
    // A second file or part: more may follow, so the pool grows.
    if (index > 0) Grow();
    output_.Begin(out, index);
    std::string message = Search(item, part, *fileWorker, out);
    output_.Finish(out, std::move(message));
    files_.fetch_add(1, std::memory_order_relaxed);
  }
  // Those that wait for their turn or for room go on once the run stops.
  output_.WakeAll();
  if (!worker) return;
  const std::lock_guard<std::mutex> lock(poolMutex_);
  if (--running_ == 0) poolChanged_.notify_all();
}

void SearchRun::Grow() {
  const std::lock_guard<std::mutex> lock(poolMutex_);
  if (threads_ == 0) {
    // More threads than can run at once only cost memory and time: -j is
    // capped at the processors available, or at 16 where there are fewer.
    const unsigned processors = AvailableProcessors();
    threads_ = shared_.threads != 0
                   ? std::min(shared_.threads, std::max(processors, kMostDefaultThreads))
                   : std::min(processors, kMostDefaultThreads);
  }
  if (pool_.size() + 1 >= threads_) return;
  ++running_;
  pool_.emplace_back([this] { Work(true); });
}

void SearchRun::ShowProgress() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(poolMutex_);
  while (!poolChanged_.wait_for(lock, kProgressPeriod, [this] { return finished_; })) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed < kProgressDelay) continue;
    // The width is taken each time, for a terminal that is resized.
    line_.Show(
        ProgressText(files_.load(), bytes_.load(), std::chrono::duration<double>(elapsed).count()),
        TerminalColumns(2));
  }
}

int SearchRun::Go() {
  // On one processor the parts are searched one after another, as the
  // whole file would be.
  splitting_ = shared_.threads != 1 && command_.SearchesParts(shared_);
  alone_ = shared_.threads == 1 || (!shared_.walk.recursive && shared_.files.size() <= 1);
  std::thread progress;
  if (progressShown_) {
    EraseLineOnSignals(2);
    progress = std::thread([this] { ShowProgress(); });
  }
  Work(false);
  {
    // A thread that is running may still start another, which counts
    // itself in before it goes; none is started once all are done.
    std::unique_lock<std::mutex> lock(poolMutex_);
    poolChanged_.wait(lock, [this] { return running_ == 0; });
    finished_ = true;
  }
  poolChanged_.notify_all();
  for (std::thread& thread : pool_) thread.join();
  if (progress.joinable()) progress.join();
  line_.Clear();

  if (!out_.Flush()) {
    err_.Put(Join({"loxa: write error: ", out_.Reason(), "\n"}));
    err_.Flush();
    return 2;
  }
  if (shared_.quiet && found_.load()) return 0;
  if (failed_.load()) return 2;
  return found_.load() ? 0 : 1;
}

}  // namespace

int RunCommand(const Command& command, const SharedOptions& shared) {
  SearchRun run(command, shared);
  return run.Go();
}

}  // namespace loxa
