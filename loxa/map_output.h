#pragma once

// How map and entries write what they find in one file: text for a person
// (one target a line, in columns that line up), tab-separated values and
// JSON Lines for scripts, and the call graph in Graphviz's DOT language.
// Each writer puts its lines into the file's output as they come.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "loxa/ordered_output.h"
#include "search/entries.h"
#include "search/target_map.h"

namespace loxa {

enum class MapFormat { Text, Tsv, Json };

// How the lines of one file name it.
struct FileLabel {
  std::string_view prefix;    // text: the name as shown and ":", or empty
  std::string_view tsvName;   // TSV: the first field, the name with its control characters shown
  std::string_view jsonName;  // JSON: the name as a JSON value
};

// Writes the map's targets as the grouping hands them over:
//   text  TARGET  COUNT  KIND:N,...  REFERRER REFERRER ...
//   TSV   NAME TARGET COUNT, the count of each kind selected (in the order
//         of the kinds), and the referrers separated by spaces
//   JSON  {"file": NAME, "target": T, "position": P, "count": N,
//          "kinds": {"call": N, ...}, "refs": [{"address": A, "kind": K}, ...]}
class MapWriter : public TargetVisitor {
 public:
  MapWriter(MapFormat format, const FileLabel& label, const Image& image, const TargetSpace& space,
            KindSet kinds, FileOutput& out);
  void Begin(const TargetSummary& target) override;
  void Referrers(std::span<const Referrer> referrers) override;
  void End() override;
  void Whole(const TargetSummary& target, std::span<const Referrer> referrers) override;

  // Every target of the kept references with at least minRefs of them
  // (and at least one), as EmitInOrder would hand them over, in one loop
  // without a call through the visitor for each.
  // REQUIRES: referrers as Grouping's KeptReferrers gives them.
  void WriteKept(std::span<const Referrer> referrers, std::uint32_t minRefs);

  bool Wrote() const { return wrote_; }

 private:
  // A target's head at end, returning the new end.
  char* PutHead(char* end, const TargetSummary& target);

  MapFormat format_;
  const FileLabel& label_;
  const Image& image_;
  const TargetSpace& space_;
  KindSet kinds_;
  FileOutput& out_;
  std::size_t headRoom_;  // room for a target's head
  bool first_ = true;     // no referrer of the target written yet
  bool wrote_ = false;
};

// Writes ranked entries:
//   text  ADDRESS  score S  callers N  EVIDENCE,...
//   TSV   NAME ADDRESS SCORE CALLERS EVIDENCE,...
//   JSON  {"file": NAME, "address": A, "position": P, "score": S,
//          "callers": N, "evidence": [E, ...], "refs": [...]}
// Text and TSV lines are written by WriteLines; JSON objects, which hold
// the callers, as the grouping hands the entries over in their order.
class EntryWriter : public TargetVisitor {
 public:
  EntryWriter(MapFormat format, const FileLabel& label, const Image& image,
              const TargetSpace& space, std::span<const Entry> entries, FileOutput& out);
  void WriteLines();
  void Begin(const TargetSummary& target) override;
  void Referrers(std::span<const Referrer> referrers) override;
  void End() override;

 private:
  void PutHead(const Entry& entry);

  MapFormat format_;
  const FileLabel& label_;
  const Image& image_;
  const TargetSpace& space_;
  std::span<const Entry> entries_;
  FileOutput& out_;
  bool first_ = true;
};

// The call graph as a DOT digraph named after the file: each entry a node
// named by its address, an edge for each call between them.
void WriteCallGraph(std::string_view name, const TargetSpace& space,
                    std::span<const std::uint32_t> places, std::span<const CallEdge> edges,
                    FileOutput& out);

// A text as a DOT string, quoted: the quote and the backslash escaped,
// control characters shown as ^X, and the bytes from 80h up as "?" when the
// text is not UTF-8.
std::string DotString(std::string_view text);

}  // namespace loxa
