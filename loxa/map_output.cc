#include "loxa/map_output.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "loxa/format.h"

namespace loxa {

namespace {

// The column where text lines' referrers begin, after the counts of up to
// three kinds.
constexpr std::size_t kKindsWidth = 22;
// Room for the parts of a line that do not grow with the name: a target
// and its counts of every kind, or one referrer, or an entry's evidence.
constexpr std::size_t kHeadRoom = 320;
constexpr std::size_t kReferrerRoom = 64;

// Each kind's name and a colon, as the text's counts begin, padded to 8
// bytes so that a label is copied whole, in one move, and then the end
// drawn back to its length.
struct KindLabel {
  char text[8];
  std::size_t size;
};
constexpr KindLabel kKindLabels[kKindCount] = {
    {"dw:", 3},  {"call:", 5}, {"jmp:", 4},   {"unk:", 4},  {"short:", 6},
    {"jcc:", 4}, {"loop:", 5}, {"callf:", 6}, {"jmpf:", 5},
};

char* PutText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// A name that is most often empty: no call to copy nothing.
char* PutLabel(char* out, std::string_view label) {
  return label.empty() ? out : PutText(out, label);
}

// A count, most often of one digit.
char* PutCount(char* out, std::uint64_t value) {
  if (value >= 10) return PutDecimal(out, value);
  *out = static_cast<char>('0' + value);
  return out + 1;
}

// The value right-aligned in width columns. REQUIRES: width <= 8, and room
// for 8 bytes at least.
char* PutRight(char* out, std::uint64_t value, std::size_t width) {
  if (value < 10) {
    // Most counts and scores: blanks, then the digit; eight blanks in one
    // move rather than a call for as many as the width.
    std::memcpy(out, "        ", 8);
    out[width - 1] = static_cast<char>('0' + value);
    return out + width;
  }
  char digits[kMostDecimalDigits];
  const auto n = static_cast<std::size_t>(PutDecimal(digits, value) - digits);
  if (n < width) {
    std::memset(out, ' ', width - n);
    out += width - n;
  }
  return PutText(out, std::string_view(digits, n));
}

// The file's position of a place, as refs gives positions: for MZ the
// header's size and the load-module position.
std::uint64_t FilePosition(const Image& image, const TargetSpace& space, std::uint32_t place) {
  return image.start + space.PositionOfPlace(place);
}

// The address of an image position, at once for a flat image.
Address PositionAddress(const Image& image, std::uint64_t position) {
  if (!image.mz) return Address{false, 0, static_cast<std::uint16_t>(image.flatOffset + position)};
  return AddressOf(image, position);
}

char* PutReferrer(char* out, MapFormat format, const Image& image, const Referrer& referrer) {
  if (format != MapFormat::Json)
    return PutAddress(out, PositionAddress(image, referrer.position()));
  out = PutText(out, "{\"address\": \"");
  out = PutAddress(out, PositionAddress(image, referrer.position()));
  out = PutText(out, "\", \"kind\": \"");
  out = PutText(out, KindName(referrer.kind()));
  return PutText(out, "\"}");
}

// Each referrer, after a separator from the one before. REQUIRES: room for
// kReferrerRoom bytes a referrer.
char* PutReferrerList(char* end, MapFormat format, const Image& image,
                      std::span<const Referrer> referrers, bool& first) {
  if (referrers.empty()) return end;
  if (format != MapFormat::Json && !image.mz) {
    // A flat image's referrers, most of the map's bytes: an offset each,
    // and a blank after each but the last.
    if (!first) *end++ = ' ';
    first = false;
    for (const Referrer& referrer : referrers) {
      end = PutHexWord(end, static_cast<std::uint16_t>(image.flatOffset + referrer.position()));
      *end++ = ' ';
    }
    return end - 1;
  }
  const bool json = format == MapFormat::Json;
  for (const Referrer& referrer : referrers) {
    if (!first) {
      *end++ = json ? ',' : ' ';
      if (json) *end++ = ' ';
    }
    first = false;
    end = PutReferrer(end, format, image, referrer);
  }
  return end;
}

// The same into the output, as many at a time as it takes at once.
void PutReferrers(FileOutput& out, MapFormat format, const Image& image,
                  std::span<const Referrer> referrers, bool& first) {
  const std::size_t most = FileOutput::kCapacity / kReferrerRoom;
  while (!referrers.empty()) {
    const std::size_t n = std::min(referrers.size(), most);
    char* const start = out.Reserve(n * kReferrerRoom);
    char* const end = PutReferrerList(start, format, image, referrers.first(n), first);
    out.Commit(static_cast<std::size_t>(end - start));
    referrers = referrers.subspan(n);
  }
}

// A line's end: after the refs in JSON.
char* PutLineEnd(char* end, MapFormat format) {
  if (format == MapFormat::Json) {
    std::memcpy(end, "]}", 2);
    end += 2;
  }
  *end++ = '\n';
  return end;
}

// The evidence's names, between each two the text between, each quoted.
char* PutEvidence(char* out, std::uint8_t evidence, std::string_view between,
                  std::string_view quote) {
  bool first = true;
  for (int b = 0; b < kEvidenceCount; ++b) {
    const auto bit = static_cast<std::uint8_t>(1 << b);
    if (!(evidence & bit)) continue;
    if (!first) out = PutText(out, between);
    first = false;
    out = PutText(PutText(PutText(out, quote), EvidenceName(bit)), quote);
  }
  return out;
}

// Blanks enough for a text head's count column, or its kinds', stored at once.
constexpr char kBlanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                              ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                              ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// "  COUNT  ": a count of one digit right-aligned in five columns between two
// blanks.
constexpr std::size_t kCountWidth = 9;
static_assert(kCountWidth <= sizeof kBlanks && kKindsWidth <= sizeof kBlanks);

// A text line's head: the target, its count, the count of each kind and
// blanks to the referrers' column. REQUIRES: room for kHeadRoom bytes and
// the prefix.
inline char* PutTextHead(char* end, std::string_view prefix, const TargetSpace& space,
                         const TargetSummary& target) {
  end = PutLabel(end, prefix);
  end = PutAddress(end, space.AddressOfPlace(target.place));
  // The count's blanks and digit.
  if (target.count < 10) {
    std::memcpy(end, kBlanks, kCountWidth);
    end[6] = static_cast<char>('0' + target.count);
    end += kCountWidth;
  } else {
    end = PutText(PutRight(PutText(end, "  "), target.count, 5), "  ");
  }
  char* const kinds = end;
  for (KindSet present = target.present; present != 0; present &= present - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(present));
    if (end != kinds) *end++ = ',';
    std::memcpy(end, kKindLabels[k].text, sizeof kKindLabels[k].text);
    end = PutCount(end + kKindLabels[k].size, target.kinds[k]);
  }
  // Blanks to the referrers' column, or one past it (the labels' padding
  // overwrote those stored first).
  const auto width = static_cast<std::size_t>(end - kinds);
  std::memcpy(end, kBlanks, kKindsWidth);
  return kinds + std::max(width + 1, kKindsWidth);
}

// What a text line of a target with one referrer holds between the target
// and the referrer, for each kind: the count, 1, in its column, the kind's
// count, and the blanks to the referrers' column, stored in one move.
struct SingleMiddles {
  static constexpr std::size_t kSize = kCountWidth + kKindsWidth;
  char text[kKindCount][kSize];
  constexpr SingleMiddles() : text() {
    for (std::size_t k = 0; k < kKindCount; ++k) {
      char* const middle = text[k];
      for (std::size_t i = 0; i < kSize; ++i) middle[i] = ' ';
      middle[6] = '1';
      for (std::size_t i = 0; i < kKindLabels[k].size; ++i)
        middle[kCountWidth + i] = kKindLabels[k].text[i];
      middle[kCountWidth + kKindLabels[k].size] = '1';
    }
  }
};
constexpr SingleMiddles kSingleMiddles;
static_assert(kSingleMiddles.kSize == 31);

}  // namespace

// ---- Map ----------------------------------------------------------------

MapWriter::MapWriter(MapFormat format, const FileLabel& label, const Image& image,
                     const TargetSpace& space, KindSet kinds, FileOutput& out)
    : format_(format),
      label_(label),
      image_(image),
      space_(space),
      kinds_(kinds),
      out_(out),
      headRoom_(kHeadRoom + label.prefix.size() + label.tsvName.size() + label.jsonName.size()) {}

void MapWriter::Begin(const TargetSummary& target) {
  char* const start = out_.Reserve(headRoom_);
  out_.Commit(static_cast<std::size_t>(PutHead(start, target) - start));
}

void MapWriter::Whole(const TargetSummary& target, std::span<const Referrer> referrers) {
  const std::size_t room = headRoom_ + (referrers.size() + 1) * kReferrerRoom;
  if (room > FileOutput::kCapacity) {
    TargetVisitor::Whole(target, referrers);
    return;
  }
  // The line at once; a text head, most maps', without a call.
  char* const start = out_.Reserve(room);
  char* end = start;
  if (format_ == MapFormat::Text) {
    wrote_ = true;
    first_ = true;
    end = PutTextHead(end, label_.prefix, space_, target);
  } else {
    end = PutHead(end, target);
  }
  end = PutLineEnd(PutReferrerList(end, format_, image_, referrers, first_), format_);
  out_.Commit(static_cast<std::size_t>(end - start));
}

void MapWriter::WriteKept(std::span<const Referrer> referrers, std::uint32_t minRefs) {
  const std::uint32_t least = std::max<std::uint32_t>(minRefs, 1);
  std::size_t index = 0;
  const bool singleLines = format_ == MapFormat::Text && least == 1;
  const bool plainFlat = !image_.mz && label_.prefix.empty();
  constexpr std::size_t kPlainFlatLine = 4 + SingleMiddles::kSize + 4 + 1;
  // Such lines go into room reserved for many at a time, filled up to line.
  constexpr std::size_t kLinesRoom = 64 * kPlainFlatLine;
  char* room = nullptr;
  char* line = nullptr;
  char* roomEnd = nullptr;
  const auto commitLines = [&] {
    if (room != nullptr) out_.Commit(static_cast<std::size_t>(line - room));
    room = line = roomEnd = nullptr;
  };
  for (std::size_t i = 0; i < referrers.size();) {
    const std::size_t first = i;
    const std::uint32_t place = referrers[first].place();
    if (singleLines && (i + 1 == referrers.size() || referrers[i + 1].place() != place)) {
      // Most targets have one referrer: their line from a table, as PutTextHead
      // and PutReferrerList would write it.
      ++index;
      ++i;
      wrote_ = true;
      const Referrer& referrer = referrers[first];
      const char* const middle = kSingleMiddles.text[static_cast<std::size_t>(referrer.kind())];
      if (plainFlat) {
        // A flat image's line without a name: of a fixed size, with no
        // segment to ask for.
        if (static_cast<std::size_t>(roomEnd - line) < kPlainFlatLine) {
          commitLines();
          room = line = out_.Reserve(kLinesRoom);
          roomEnd = room + kLinesRoom;
        }
        PutHexWord(line, static_cast<std::uint16_t>(place));
        std::memcpy(line + 4, middle, SingleMiddles::kSize);
        PutHexWord(line + 4 + SingleMiddles::kSize,
                   static_cast<std::uint16_t>(image_.flatOffset + referrer.position()));
        line[kPlainFlatLine - 1] = '\n';
        line += kPlainFlatLine;
        continue;
      }
      char* const start = out_.Reserve(headRoom_);
      char* end = PutAddress(PutLabel(start, label_.prefix), space_.AddressOfPlace(place));
      std::memcpy(end, middle, SingleMiddles::kSize);
      end = PutAddress(end + SingleMiddles::kSize, PositionAddress(image_, referrer.position()));
      *end++ = '\n';
      out_.Commit(static_cast<std::size_t>(end - start));
      continue;
    }
    while (i < referrers.size() && referrers[i].place() == place) ++i;
    const auto count = static_cast<std::uint32_t>(i - first);
    if (count < least) continue;
    const std::span<const Referrer> run = referrers.subspan(first, count);
    TargetSummary summary{index++, place, count, {}};
    for (const Referrer& r : run) {
      ++summary.kinds[static_cast<std::size_t>(r.kind())];
      summary.present |= KindBit(r.kind());
    }
    commitLines();
    MapWriter::Whole(summary, run);
  }
  commitLines();
}

char* MapWriter::PutHead(char* end, const TargetSummary& target) {
  wrote_ = true;
  first_ = true;
  if (format_ == MapFormat::Text) return PutTextHead(end, label_.prefix, space_, target);
  const Address address = space_.AddressOfPlace(target.place);
  switch (format_) {
    case MapFormat::Text:
      break;
    case MapFormat::Tsv:
      end = PutText(PutText(end, label_.tsvName), "\t");
      end = PutDecimal(PutText(PutAddress(end, address), "\t"), target.count);
      for (int k = 0; k < kKindCount; ++k)
        if (kinds_ & KindBit(static_cast<Kind>(k)))
          end = PutDecimal(PutText(end, "\t"), target.kinds[static_cast<std::size_t>(k)]);
      *end++ = '\t';
      break;
    case MapFormat::Json: {
      end = PutText(PutText(end, "{\"file\": "), label_.jsonName);
      end = PutText(PutAddress(PutText(end, ", \"target\": \""), address), "\", \"position\": ");
      end = PutDecimal(end, FilePosition(image_, space_, target.place));
      end = PutDecimal(PutText(end, ", \"count\": "), target.count);
      end = PutText(end, ", \"kinds\": {");
      bool firstKind = true;
      for (int k = 0; k < kKindCount; ++k) {
        if (!target.kinds[static_cast<std::size_t>(k)]) continue;
        end = PutText(end, firstKind ? "\"" : ", \"");
        firstKind = false;
        end = PutText(PutText(end, KindName(static_cast<Kind>(k))), "\": ");
        end = PutDecimal(end, target.kinds[static_cast<std::size_t>(k)]);
      }
      end = PutText(end, "}, \"refs\": [");
      break;
    }
  }
  return end;
}

void MapWriter::Referrers(std::span<const Referrer> referrers) {
  PutReferrers(out_, format_, image_, referrers, first_);
}

void MapWriter::End() {
  char* const start = out_.Reserve(3);
  out_.Commit(static_cast<std::size_t>(PutLineEnd(start, format_) - start));
}

// ---- Entries ------------------------------------------------------------

EntryWriter::EntryWriter(MapFormat format, const FileLabel& label, const Image& image,
                         const TargetSpace& space, std::span<const Entry> entries, FileOutput& out)
    : format_(format), label_(label), image_(image), space_(space), entries_(entries), out_(out) {}

void EntryWriter::WriteLines() {
  for (const Entry& entry : entries_) {
    PutHead(entry);
    out_.Put("\n");
  }
}

void EntryWriter::PutHead(const Entry& entry) {
  const Address address = space_.AddressOfPlace(entry.group.place);
  const auto score = static_cast<std::uint64_t>(entry.score);
  char* const start = out_.Reserve(kHeadRoom + label_.prefix.size() + label_.tsvName.size() +
                                   label_.jsonName.size());
  char* end = start;
  switch (format_) {
    case MapFormat::Text:
      end = PutAddress(PutLabel(end, label_.prefix), address);
      end = PutRight(PutText(end, "  score "), score, 2);
      end = PutRight(PutText(end, "  callers "), entry.group.count, 4);
      if (entry.evidence) end = PutEvidence(PutText(end, "  "), entry.evidence, ",", "");
      break;
    case MapFormat::Tsv:
      end = PutAddress(PutText(PutText(end, label_.tsvName), "\t"), address);
      end = PutDecimal(PutText(end, "\t"), score);
      end = PutDecimal(PutText(end, "\t"), entry.group.count);
      end = PutEvidence(PutText(end, "\t"), entry.evidence, ",", "");
      break;
    case MapFormat::Json:
      end = PutText(PutText(end, "{\"file\": "), label_.jsonName);
      end = PutText(PutAddress(PutText(end, ", \"address\": \""), address), "\", \"position\": ");
      end = PutDecimal(end, FilePosition(image_, space_, entry.group.place));
      end = PutDecimal(PutText(end, ", \"score\": "), score);
      end = PutDecimal(PutText(end, ", \"callers\": "), entry.group.count);
      end =
          PutText(PutEvidence(PutText(end, ", \"evidence\": ["), entry.evidence, ", ", "\""), "]");
      break;
  }
  out_.Commit(static_cast<std::size_t>(end - start));
}

void EntryWriter::Begin(const TargetSummary& target) {
  PutHead(entries_[target.index]);
  out_.Put(", \"refs\": [");
  first_ = true;
}

void EntryWriter::Referrers(std::span<const Referrer> referrers) {
  PutReferrers(out_, MapFormat::Json, image_, referrers, first_);
}

void EntryWriter::End() { out_.Put("]}\n"); }

// ---- Call graph ---------------------------------------------------------

std::string DotString(std::string_view text) {
  // dot takes the text as UTF-8 and puts it in the titles of what it draws
  // (an SVG must be UTF-8): the high bytes of a name that is not are "?".
  const bool utf8 = IsUtf8(text);
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += '^';
      out += static_cast<char>(byte ^ 0x40);
    } else if (byte >= 0x80 && !utf8) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void WriteCallGraph(std::string_view name, const TargetSpace& space,
                    std::span<const std::uint32_t> places, std::span<const CallEdge> edges,
                    FileOutput& out) {
  auto putNode = [&](char* at, std::uint32_t place) {
    *at++ = '"';
    at = PutAddress(at, space.AddressOfPlace(place));
    *at++ = '"';
    return at;
  };
  out.Put(Join({"digraph ", DotString(name), " {\n  node [shape=box, fontname=\"monospace\"];\n"}));
  for (const std::uint32_t place : places) {
    char* const start = out.Reserve(kReferrerRoom);
    char* const end = PutText(putNode(PutText(start, "  "), place), ";\n");
    out.Commit(static_cast<std::size_t>(end - start));
  }
  for (const CallEdge& edge : edges) {
    char* const start = out.Reserve(kReferrerRoom);
    char* end = PutText(putNode(PutText(start, "  "), edge.first), " -> ");
    end = PutText(putNode(end, edge.second), ";\n");
    out.Commit(static_cast<std::size_t>(end - start));
  }
  out.Put("}\n");
}

}  // namespace loxa
