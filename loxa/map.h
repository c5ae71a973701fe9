#pragma once

// loxa map and loxa entries: every code target of an image with its
// referrers, and the likely routine entries among the call targets, ranked;
// either as the call graph among the entries in Graphviz's DOT language.

#include <cstdint>

#include "loxa/command.h"
#include "loxa/map_output.h"
#include "search/entries.h"

namespace loxa {

// What the two commands settle from their own options.
struct TargetOptions {
  bool entries = false;       // loxa entries, else loxa map
  bool tsv = false;           // --tsv
  bool dot = false;           // --dot: the call graph
  std::uint32_t minRefs = 1;  // map: --min-refs
  EntryOptions entryOptions;  // entries: --min-score, --all
};

class TargetCommand : public Command {
 public:
  explicit TargetCommand(bool entries) { options_.entries = entries; }
  std::string_view Synopsis() const override { return "[OPTION]... [FILE]..."; }
  std::span<const CommandOption> Options() const override;
  KindSet DefaultKinds() const override { return options_.entries ? kCallKinds : kCodeKinds; }
  bool ReadsImageTwice() const override { return true; }
  // A map and a ranking need the whole image.
  bool SearchesParts(const SharedOptions&) const override { return false; }
  std::string TakeOption(int key, const char* value) override;
  std::string TakeOperands(std::vector<std::string>& operands) override;
  std::unique_ptr<FileWorker> NewWorker(const SharedOptions& shared) const override;

 private:
  TargetOptions options_;
};

class MapCommand final : public TargetCommand {
 public:
  MapCommand() : TargetCommand(false) {}
  std::string_view Name() const override { return "map"; }
  std::string_view Summary() const override {
    return "every code target in the image, with its referrers";
  }
  std::string_view Help() const override;
};

class EntriesCommand final : public TargetCommand {
 public:
  EntriesCommand() : TargetCommand(true) {}
  std::string_view Name() const override { return "entries"; }
  std::string_view Summary() const override { return "the likely routine entries, ranked"; }
  std::string_view Help() const override;
};

}  // namespace loxa
