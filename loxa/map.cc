/*
 * Lists an image's code targets with their referrers, or ranks the likely routine entries among
 * its call targets, as text, tab-separated values, JSON or a DOT graph. The command object gathers
 * the options, and a worker made from it takes a copy of them. For each file the worker holds the
 * image, builds a Grouping over it and takes either the map path or the entries path. The status
 * that comes back is turned into the file's result for the frame.
 */
#include "loxa/map.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "loxa/format.h"

namespace loxa {

namespace {

// Numbered from kCommandKeys on. Both option tables and TakeOption share these keys, so --dot and
// --tsv are handled once for the two commands.
enum TargetKey : int {
  kMinRefs = kCommandKeys,
  kMinScore,
  kAll,
  kDot,
  kTsv,
};

// The flag in the middle tells whether the option takes a value.
constexpr CommandOption kMapOptions[] = {
    {"min-refs", true, kMinRefs},
    {"dot", false, kDot},
    {"tsv", false, kTsv},
};

constexpr CommandOption kEntriesOptions[] = {
    {"min-score", true, kMinScore},
    {"all", false, kAll},
    {"dot", false, kDot},
    {"tsv", false, kTsv},
};

// A decimal number from 0 to most, digits only.
bool ParseCount(const char* text, std::uint32_t most, std::uint32_t& value) {
  const std::string_view digits(text);
  // Read in 64 bits so that a number just past 32 bits is compared with most rather than cut
  // short: 4294967295 is read whole, then refused when most is 4294967294.
  std::uint64_t read = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), read);
  // A stop before the end means a stray character, as in "12x". On failure value keeps what it
  // had.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || read > most)
    return false;
  value = static_cast<std::uint32_t>(read);
  return true;
}

// A failed read gives no text here: Search reports it through readFailed, and the frame then takes
// the reason from the source.
std::string Failure(GroupStatus status) {
  switch (status) {
    case GroupStatus::CountTooBig:
      return "more than 4294967294 references to one target";
    case GroupStatus::TooLarge:
      return "an image of 1 TiB or more";
    case GroupStatus::Changed:
      return "the file changed while it was read";
    case GroupStatus::Ok:
    case GroupStatus::ReadFailed:
      break;
  }
  return std::string();
}

// Each thread of a run has a worker of its own. It copies the options but only refers to the
// shared ones, which must outlive it.
class TargetWorker final : public FileWorker {
 public:
  TargetWorker(const SharedOptions& shared, const TargetOptions& options)
      : shared_(shared), options_(options) {}

  FileResult Search(const FileJob& job, FileOutput& out) override {
    // A copy: the length of a pipe becomes known as it is held.
    Image image = job.image;
    HeldImage held;
    FileResult result;
    switch (HoldImage(job.source, image, held)) {
      case HoldStatus::Ok:
        break;
      case HoldStatus::ReadFailed:
        result.readFailed = true;
        return result;
      case HoldStatus::TooLarge:
        // The frame copies pipes to a file for these commands.
        result.error = "a pipe of more than 1 MiB: give the image as a file";
        return result;
    }
    Grouping grouping(job.source, image, held);
    // The name is put in the form used for a terminal, wherever the output goes.
    const std::string tsvName = options_.tsv ? ShownName(job.name, true) : std::string();
    const FileLabel label{job.prefix, tsvName, job.jsonName};
    GroupStatus status;
    // A graph's nodes are entries, so map --dot goes this way too, with the default entry options,
    // as map has none to change them.
    if (options_.dot || options_.entries)
      status = Entries(job, image, held, grouping, label, out, result);
    else
      status = Map(image, grouping, label, out, result);
    if (status == GroupStatus::ReadFailed) result.readFailed = true;
    result.error = Failure(status);
    // With -q one find settles the exit status, so the other threads are told to stop.
    if (result.found && shared_.quiet) job.stop.store(true, std::memory_order_relaxed);
    return result;
  }

 private:
  // --tsv wins over JSON when both are given.
  MapFormat Format() const {
    if (options_.tsv) return MapFormat::Tsv;
    return shared_.json ? MapFormat::Json : MapFormat::Text;
  }

  GroupStatus Map(const Image& image, Grouping& grouping, const FileLabel& label, FileOutput& out,
                  FileResult& result) const {
    // The counting comes first: the places, the kept references and the emission below all draw on
    // it.
    if (const GroupStatus counted = grouping.Count(shared_.kinds); counted != GroupStatus::Ok)
      return counted;
    if (shared_.quiet) {
      // The places that reach the minimum answer the question; no line is made.
      result.found = !grouping.PlacesInOrder(options_.minRefs).empty();
      return GroupStatus::Ok;
    }
    MapWriter writer(Format(), label, image, grouping.space(), shared_.kinds, out);
    // Kept references, most images', are written in one loop of the writer.
    if (grouping.Kept()) {
      writer.WriteKept(grouping.KeptReferrers(), options_.minRefs);
      result.found = writer.Wrote();
      return GroupStatus::Ok;
    }
    // This can fail after lines have gone out, so found is taken from the writer and not from the
    // status.
    const GroupStatus emitted = grouping.EmitInOrder(shared_.kinds, options_.minRefs, writer);
    result.found = writer.Wrote();
    return emitted;
  }

  GroupStatus Entries(const FileJob& job, const Image& image, const HeldImage& held,
                      Grouping& grouping, const FileLabel& label, FileOutput& out,
                      FileResult& result) const {
    std::vector<Entry> entries;
    if (const GroupStatus found = FindEntries(grouping, held, options_.entryOptions, entries);
        found != GroupStatus::Ok)
      return found;
    // Set before the graph is drawn: a graph without entries may still have nodes, yet counts as
    // nothing found.
    result.found = !entries.empty();
    if (shared_.quiet) return GroupStatus::Ok;
    if (options_.dot) return Graph(job, image, held, grouping.space(), entries, out);
    EntryWriter writer(Format(), label, image, grouping.space(), entries, out);
    // Text and TSV lines give just the number of callers, which the entries already hold.
    if (Format() != MapFormat::Json) {
      writer.WriteLines();
      return GroupStatus::Ok;
    }
    // The callers of each entry follow it, from the references kept (or
    // another scan, when there were too many to keep).
    std::vector<Group> order;
    // The order must match that of entries, since EntryWriter::Begin uses the target's index to
    // look up its entry.
    order.reserve(entries.size());
    for (const Entry& entry : entries) order.push_back(entry.group);
    return grouping.Emit(kCallKinds, order, writer);
  }

  // The nodes are the entries, the program's entry point, from which the
  // graph grows, and the routines that a prologue begins after a return, a
  // jump or an exit though no call reaches them (main, those called through
  // pointers), so that their calls are not taken for the routine's before.
  static GroupStatus Graph(const FileJob& job, const Image& image, const HeldImage& held,
                           const TargetSpace& space, const std::vector<Entry>& entries,
                           FileOutput& out) {
    std::vector<std::uint32_t> places = ProloguePlaces(image, held);
    for (const Entry& entry : entries) places.push_back(entry.group.place);
    const std::uint64_t start =
        image.mz ? Linear(image.entrySegment, image.entryOffset) : std::uint64_t{0};
    // An entry point outside the image gets no node, nor does the start of an empty flat image.
    if (image.mz ? start < space.size() : image.length > 0)
      places.push_back(space.PlaceOfPosition(start));
    // A place can be both an entry and a prologue. Sorting brings equal places together, as unique
    // needs: 40, 10, 40 becomes 10, 40, and each node is written once.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    std::vector<CallEdge> edges;
    // The edges are found before anything is written, so a failed read leaves no half graph.
    if (!FindCallEdges(job.source, image, held, places, edges)) return GroupStatus::ReadFailed;
    WriteCallGraph(job.name, space, places, edges, out);
    return GroupStatus::Ok;
  }

  const SharedOptions& shared_;
  const TargetOptions options_;
};

}  // namespace

std::span<const CommandOption> TargetCommand::Options() const {
  if (options_.entries) return kEntriesOptions;
  return kMapOptions;
}

// Returns the message for a bad value, or an empty string when the option is taken.
std::string TargetCommand::TakeOption(int key, const char* value) {
  switch (key) {
    case kMinRefs:
      // The limit is the highest count that Failure's message allows for one target. Zero is
      // accepted too, and WriteKept treats it as 1.
      if (!ParseCount(value, 0xFFFFFFFEu, options_.minRefs))
        return Join({"invalid number of references '", value, "'"});
      break;
    case kMinScore: {
      std::uint32_t score = 0;
      // Parsed into a local first, so a refused value leaves the minimum score as it was; 1000 at
      // most fits the int it is cast to.
      if (!ParseCount(value, 1000, score)) return Join({"invalid score '", value, "'"});
      options_.entryOptions.minScore = static_cast<int>(score);
      break;
    }
    case kAll:
      options_.entryOptions.all = true;
      break;
    case kDot:
      options_.dot = true;
      break;
    case kTsv:
      options_.tsv = true;
      break;
  }
  return {};
}

// Neither command has operands of its own, so the list is left as it came.
std::string TargetCommand::TakeOperands(std::vector<std::string>&) { return {}; }

std::unique_ptr<FileWorker> TargetCommand::NewWorker(const SharedOptions& shared) const {
  return std::make_unique<TargetWorker>(shared, options_);
}

// The options described here repeat kMapOptions by hand: a change to one needs the same in the
// other.
std::string_view MapCommand::Help() const {
  return R"(Every target of the kinds selected (by default the code kinds: call, jmp,
short, jcc, loop, callf, jmpf) that lies inside the image of each FILE, sorted
by target, with the count of each kind and the referrers. A flat image's
targets are the offsets its positions have (the far kinds are left out); an
MZ image's are the linear addresses of its load module, named by the home
segment of their own position, the far kinds counting only when their
segment word is relocated, and dw, whose target has no segment, not at all.
Without a FILE, standard input is read.

      --min-refs=N         only the targets with at least N references
      --tsv                tab-separated values: the file, the target, the
                           count, the count of each kind selected, the
                           referrers
      --dot                the call graph among the entries (as loxa entries
                           finds them) in Graphviz's DOT language
)";
}

// Likewise tied to kEntriesOptions, and its account of the graph's nodes to what Graph collects.
std::string_view EntriesCommand::Help() const {
  return R"(The targets of call and callf inside the image of each FILE (whatever -k
says) that most likely begin a routine, ranked by a score, the highest first:
1 for each caller, at most 3; 2 when the code right before cannot run into it
(a return, an unconditional jump or the end of a DOS program, after at most
three bytes of padding) or it is the image's first byte or a segment's base;
3 for a prologue (push bp; mov bp,sp, or enter); 3 for the MZ header's entry
point; 3 when a far call with a relocated segment reaches it. Those that score
3 or more are shown. Without a FILE, standard input is read.

      --min-score=N        show the entries that score N or more
      --all                show every call target, whatever its score
      --tsv                tab-separated values: the file, the address, the
                           score, the callers, the evidence
      --dot                the call graph in Graphviz's DOT language: the
                           entries shown, the program's entry point and the
                           routines that a prologue begins after a return, a
                           jump or an exit; an edge from the routine that
                           holds a call to the one it calls
)";
}

}  // namespace loxa
