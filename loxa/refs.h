#pragma once

// loxa refs: every reference to one address, in the order of the image, as
// aligned text columns, as JSON Lines, or as a count per file.

#include <cstddef>

#include "loxa/command.h"
#include "search/reference_scan.h"

namespace loxa {

// The most bytes of one text or JSON line, beside the file name in it.
inline constexpr std::size_t kMostLineBytes = 160;

// The widths of the address and target columns of an image's text lines.
struct Columns {
  int address = 4;  // "OOOO", or "SSSS:OOOO" in an MZ image
  int target = 4;   // as wide as the widest target the kinds can have
};
Columns ColumnsFor(const Image& image, KindSet kinds);

// One text line, "ADDRESS  KIND   TARGET     BYTES" and a line end, after
// nothing: the caller puts the name before it. Returns the end.
char* PutTextLine(char* out, const Reference& reference, Columns columns);

// One JSON line: {"file": NAME, "position": P, "address": A, "kind": K,
// "target": T, "bytes": "HEX"} with P = start + the reference's position.
char* PutJsonLine(char* out, std::string_view jsonName, std::uint64_t start,
                  const Reference& reference);

class RefsCommand final : public Command {
 public:
  std::string_view Name() const override { return "refs"; }
  std::string_view Synopsis() const override { return "[OPTION]... ADDRESS [FILE]..."; }
  std::string_view Summary() const override { return "every reference to one address"; }
  std::string_view Help() const override;
  std::span<const CommandOption> Options() const override;
  KindSet DefaultKinds() const override { return kDefaultKinds; }
  std::string TakeOption(int key, const char* value) override;
  std::string TakeOperands(std::vector<std::string>& operands) override;
  std::unique_ptr<FileWorker> NewWorker(const SharedOptions& shared) const override;
  bool SearchesParts(const SharedOptions& shared) const override {
    return !count_ && !shared.quiet;
  }

 private:
  Address address_;
  bool count_ = false;
};

}  // namespace loxa
