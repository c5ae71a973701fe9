/*
 * Turns the references that a scan finds to one address into aligned text lines, JSON lines or a
 * count per file. The command takes the address and the count option first, then makes workers
 * that hold copies of both. A worker scans one job with a sink that formats each reference as it
 * is found, so none are collected; a count line can only follow the scan. Lines are built in room
 * reserved beforehand by helpers that check no bounds and return the end of what they wrote, where
 * the next one goes on.
 */
#include "loxa/refs.h"

#include <cstring>

#include "loxa/address.h"
#include "loxa/format.h"

namespace loxa {

namespace {

constexpr int kKindColumn = 5;  // "callf", "short"
constexpr char kGap[] = "  ";

constexpr CommandOption kRefsOptions[] = {
    {"count", false, 'c'},
};

// Fills the field that began at from with blanks up to width; out is the end of its text. Longer
// text is neither cut nor padded.
char* PutPadded(char* out, char* from, int width) {
  while (out - from < width) *out++ = ' ';
  return out;
}

char* PutText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Writes each reference found as a line of the file's output, or counts it.
class LineSink final : public ReferenceSink {
 public:
  LineSink(const FileJob& job, const SharedOptions& shared, bool count, FileOutput& out)
      : job_(job),
        out_(out),
        json_(shared.json),
        silent_(count || shared.quiet),
        quiet_(shared.quiet),
        columns_(ColumnsFor(job.image, shared.kinds)),
        room_((json_ ? job.jsonName.size() : job.prefix.size()) + kMostLineBytes) {}

  void Found(const Reference& reference) override {
    // Tested before counting, so that a reference at the limit or past it is left out of the count
    // too.
    if (reference.position >= job_.limit) return;  // the next part's
    // Counted even when nothing is printed, since Search takes its result from this.
    ++found_;
    if (silent_) {
      // -q: one is enough, for this file and for the run.
      if (quiet_) job_.stop.store(true, std::memory_order_relaxed);
      return;
    }
    char* const start = out_.Reserve(room_);
    char* end;
    if (json_) {
      end = PutJsonLine(start, job_.jsonName, job_.image.start, reference);
    } else {
      end = PutTextLine(PutText(start, job_.prefix), reference, columns_);
    }
    // The room reserved is an upper bound; only the bytes written are handed over.
    out_.Commit(static_cast<std::size_t>(end - start));
  }

  std::uint64_t Count() const { return found_; }

 private:
  const FileJob& job_;
  FileOutput& out_;
  // Must stay declared before room_, whose initializer reads it: members are initialized in the
  // order of declaration.
  const bool json_;
  const bool silent_;
  const bool quiet_;
  const Columns columns_;
  const std::size_t room_;
  std::uint64_t found_ = 0;
};

class RefsWorker final : public FileWorker {
 public:
  RefsWorker(const SharedOptions& shared, Address address, bool count)
      : shared_(shared), query_{shared.kinds, address}, count_(count) {}

  FileResult Search(const FileJob& job, FileOutput& out) override {
    LineSink sink(job, shared_, count_, out);
    const bool read = ScanImageForAddress(job.source, job.image, query_, sink);
    // A file that could not be read has no count, only its error.
    if (count_ && !shared_.quiet && read) PutCount(job, sink.Count(), out);
    FileResult result;
    // Can be true together with readFailed, when references were found before the read failed.
    result.found = sink.Count() > 0;
    result.readFailed = !read;
    return result;
  }

 private:
  // A file without references gets its line too, with the count 0.
  void PutCount(const FileJob& job, std::uint64_t count, FileOutput& out) const {
    const std::size_t room =
        (shared_.json ? job.jsonName.size() : job.prefix.size()) + kMostLineBytes;
    char* const start = out.Reserve(room);
    char* end = start;
    if (shared_.json) {
      end = PutText(end, "{\"file\": ");
      end = PutText(end, job.jsonName);
      end = PutText(end, ", \"count\": ");
      end = PutDecimal(end, count);
      *end++ = '}';
    } else {
      end = PutDecimal(PutText(end, job.prefix), count);
    }
    *end++ = '\n';
    out.Commit(static_cast<std::size_t>(end - start));
  }

  // Held by reference, so the options must outlive the worker.
  const SharedOptions& shared_;
  const Query query_;
  const bool count_;
};

}  // namespace

Columns ColumnsFor(const Image& image, KindSet kinds) {
  Columns columns;
  if (image.mz) columns.address = 9;
  // Far kinds widen the target column in any image, near kinds only in an MZ one: "SSSS:OOOO"
  // takes 4 + 1 + 4 = 9 columns.
  const bool segmented = (kinds & kFarKinds) != 0 || (image.mz && (kinds & kNearKinds) != 0);
  if (segmented) columns.target = 9;
  return columns;
}

char* PutTextLine(char* out, const Reference& reference, Columns columns) {
  char* from = out;
  // An address of 4 characters in a column of 9 gets 5 blanks, and after the gap of 2 the kind
  // starts at offset 11.
  out = PutPadded(PutAddress(out, reference.address), from, columns.address);
  out = PutText(out, kGap);
  from = out;
  out = PutPadded(PutText(out, KindName(reference.kind)), from, kKindColumn);
  out = PutText(out, kGap);
  from = out;
  out = PutPadded(PutAddress(out, reference.target), from, columns.target);
  out = PutText(out, kGap);
  // The last field stays unpadded, so that no line ends in blanks.
  out = PutHexBytes(out, reference.bytes, reference.length);
  *out++ = '\n';
  return out;
}

char* PutJsonLine(char* out, std::string_view jsonName, std::uint64_t start,
                  const Reference& reference) {
  out = PutText(out, "{\"file\": ");
  // Copied as it stands, so the name must come already quoted and escaped for JSON.
  out = PutText(out, jsonName);
  out = PutText(out, ", \"position\": ");
  out = PutDecimal(out, start + reference.position);
  out = PutText(out, ", \"address\": \"");
  out = PutAddress(out, reference.address);
  out = PutText(out, "\", \"kind\": \"");
  out = PutText(out, KindName(reference.kind));
  out = PutText(out, "\", \"target\": \"");
  out = PutAddress(out, reference.target);
  out = PutText(out, "\", \"bytes\": \"");
  out = PutHexBytes(out, reference.bytes, reference.length);
  out = PutText(out, "\"}\n");
  return out;
}

std::string_view RefsCommand::Help() const {
  return R"(Every reference to ADDRESS in each FILE: data words equal to it, and the near
and far calls, jumps, conditional jumps and loops that lead to it, found at
every byte position. ADDRESS is hexadecimal (1234, 0x1234, 1234h) or SEG:OFF.
Without a FILE, standard input is searched (with -r, the current folder).

  -c, --count              a count of the references per file
)";
}

std::span<const CommandOption> RefsCommand::Options() const { return kRefsOptions; }

std::string RefsCommand::TakeOption(int key, const char*) {
  if (key == 'c') count_ = true;
  return {};
}

std::string RefsCommand::TakeOperands(std::vector<std::string>& operands) {
  if (operands.empty()) return "missing address";
  if (!ParseAddress(operands.front(), address_))
    return Join({"invalid address ", Quoted(operands.front())});
  // Only the files are left in operands for the caller; after an error the list is unchanged.
  operands.erase(operands.begin());
  return {};
}

// The worker copies the address and the count flag as they are now, so options and operands must
// be taken before this call.
std::unique_ptr<FileWorker> RefsCommand::NewWorker(const SharedOptions& shared) const {
  return std::make_unique<RefsWorker>(shared, address_, count_);
}

}  // namespace loxa
