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
#include "platform/stream_writer.h"
#include "platform/walk.h"
#include "search/image.h"

namespace loxa {

namespace {

constexpr std::size_t kStandardOutputBuffer = 128 * 1024;
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

class SearchRun {
 public:
  SearchRun(const Command& command, const SharedOptions& shared)
      : command_(command),
        shared_(shared),
        walk_(shared.files, shared.walk),
        outTerminal_(IsTerminal(1)),
        errTerminal_(IsTerminal(2)),
        progressShown_(shared.progress && CanRewriteLine()),
        line_(err_),
        output_(out_, err_, stop_,
                OrderedOutput::Options{.flushEachFile = outTerminal_,
                                       .line = progressShown_ ? &line_ : nullptr}) {}

  int Go();

 private:
  void Work();
  // Searches one item of the walk; returns its message for standard error.
  std::string Search(const WalkItem& item, FileWorker& worker, FileOutput& out);
  std::string Error(const std::string& name, const std::string& reason);
  bool NameShown(const WalkItem& item) const;

  const Command& command_;
  const SharedOptions& shared_;
  FileWalk walk_;
  std::mutex walkMutex_;
  std::uint64_t nextIndex_ = 0;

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

  std::mutex doneMutex_;
  std::condition_variable allDone_;
  unsigned running_ = 0;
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

std::string SearchRun::Search(const WalkItem& item, FileWorker& worker, FileOutput& out) {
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
  const bool opened = item.type == WalkItem::Type::StandardInput ? source.OpenStandardInput()
                                                                 : source.Open(item.name.c_str());
  if (!opened) return Error(item.name, source.Reason());
  source.SetCancel(&stop_);
  source.SetByteCounter(&bytes_);
  if (source.IsStream() && command_.ReadsImageTwice()) {
    if (!source.Spool()) return Error(item.name, source.Reason());
  } else if (source.IsStream() && shared_.image.format != ImageFormat::Flat) {
    // An MZ image is read out of order: a pipe that holds one is copied to
    // a file first. A flat pipe is read as it comes.
    std::uint8_t head[2];
    std::size_t got = 0;
    if (shared_.image.format == ImageFormat::Auto && !source.ReadAt(0, head, sizeof head, got))
      return source.Cancelled() ? std::string() : Error(item.name, source.Reason());
    if ((shared_.image.format == ImageFormat::Mz || HasMzSignature(head, got)) && !source.Spool())
      return Error(item.name, source.Reason());
  }
  Image image;
  switch (ReadImage(source, source.Size(), shared_.image, image)) {
    case ImageStatus::Ok:
      break;
    case ImageStatus::HeaderNotWhole:
      return Error(item.name, "not an MZ executable with a whole header");
    case ImageStatus::ReadFailed:
      return source.Cancelled() ? std::string() : Error(item.name, source.Reason());
  }
  const bool named = NameShown(item);
  const std::string prefix =
      named && !shared_.json ? Join({ShownName(item.name, outTerminal_), ":"}) : std::string();
  const std::string jsonName = shared_.json ? JsonName(item.name) : "";
  const FileJob job{item.name, prefix, jsonName, source, image, stop_};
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

void SearchRun::Work() {
  const std::unique_ptr<FileWorker> worker = command_.NewWorker(shared_);
  FileOutput out;
  WalkItem item;
  while (!stop_.load()) {
    std::uint64_t index;
    {
      const std::lock_guard<std::mutex> lock(walkMutex_);
      if (stop_.load() || !walk_.Next(item)) break;
      index = nextIndex_++;
    }
    output_.Begin(out, index);
    std::string message = Search(item, *worker, out);
    output_.Finish(out, std::move(message));
    files_.fetch_add(1, std::memory_order_relaxed);
  }
  // Those that wait for their turn or for room go on once the run stops.
  output_.WakeAll();
  const std::lock_guard<std::mutex> lock(doneMutex_);
  if (--running_ == 0) allDone_.notify_all();
}

int SearchRun::Go() {
  const unsigned threads =
      shared_.threads != 0 ? shared_.threads : std::min(AvailableProcessors(), kMostDefaultThreads);
  std::vector<std::thread> pool;
  running_ = threads;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back([this] { Work(); });

  const auto start = std::chrono::steady_clock::now();
  {
    std::unique_lock<std::mutex> lock(doneMutex_);
    while (!allDone_.wait_for(lock, kProgressPeriod, [this] { return running_ == 0; })) {
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (!progressShown_ || elapsed < kProgressDelay) continue;
      line_.Show(ProgressText(files_.load(), bytes_.load(),
                              std::chrono::duration<double>(elapsed).count()));
    }
  }
  for (std::thread& thread : pool) thread.join();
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
