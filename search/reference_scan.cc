#include "search/reference_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>

#include "search/block_search.h"

// A block is scanned a piece at a time: the positions of one piece share a
// run, so that r's offset is linear in r and its home segment fixed.
//
// ScanAll decodes every position. ScanForAddress tests exactly only the
// positions that may match, found by the block search over the words of the
// piece. Every form but the d8 ones has a word at q in r, r + 1 or r + 2 that
// settles whether it matches:
// - dw: word(r) == T;
// - call, jmp, unk (q = r + 1) and jcc 0F 8x (q = r + 2): off(r) + k + d16
//   == T with k = q - r + 2, that is word(q) == T - off(q) - 2 with off
//   counted on linearly from r's run: the countdown test;
// - callf and jmpf, without a segment in the query: word(r + 1) == T, the
//   equal test; with one, the far test at q = r: the opcode, and the low 16
//   bits of the linear address (segment x 16 + offset) that follows it.
// So in each group that the block search finds, the words are tested again
// one by one, and at each q that passes the positions q - 2 to q are tested
// exactly: every r that could match is among them.
//
// A d8 form reaches the target only from the 256 offsets T - 129 to T + 126:
// a window of at most 256 positions in each 64 KiB of a run, where the byte
// after each opcode is compared with the one that the position needs.
//
// With a segment in the query, a near target in a run of home segment S is
// S:t, which matches when t == A - S x 16 modulo 100000h: one offset in the
// run or none. A flat image's near targets and dw have no segment and match
// on the offset alone.

namespace loxa {

namespace {

constexpr std::size_t kNone = ~std::size_t{0};

std::uint16_t WordAt(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// The d8 form that begins with each byte: EB, 70-7F, E0-E3; 0 for the rest.
struct ShortFormKinds {
  KindSet kind[256];
  constexpr ShortFormKinds() : kind() {
    kind[0xEB] = KindBit(Kind::Short);
    for (int b = 0x70; b <= 0x7F; ++b) kind[b] = KindBit(Kind::Jcc);
    for (int b = 0xE0; b <= 0xE3; ++b) kind[b] = KindBit(Kind::Loop);
  }
};
constexpr ShortFormKinds kShortFormKinds;

// The kinds other than dw and unk that a form beginning with each byte may
// be: ScanAll tests only the positions where one of those selected begins,
// unless dw or unk, which every position holds, are selected.
struct OpcodeKinds {
  KindSet kind[256];
  constexpr OpcodeKinds() : kind() {
    for (int b = 0; b < 256; ++b) kind[b] = ShortFormKinds().kind[b];
    kind[0xE8] = KindBit(Kind::Call);
    kind[0xE9] = KindBit(Kind::Jmp);
    kind[0x0F] = KindBit(Kind::Jcc);
    kind[0x9A] = KindBit(Kind::Callf);
    kind[0xEA] = KindBit(Kind::Jmpf);
  }
};
constexpr OpcodeKinds kOpcodeKinds;

inline constexpr KindSet kShortForms =
    KindBit(Kind::Short) | KindBit(Kind::Jcc) | KindBit(Kind::Loop);
// The kinds whose match the block search's word tests settle.
inline constexpr KindSet kWordForms = KindBit(Kind::Dw) | KindBit(Kind::Call) | KindBit(Kind::Jmp) |
                                      KindBit(Kind::Unk) | KindBit(Kind::Jcc) | kFarKinds;

// The positions begin to end - 1 of a block (indices into its bytes) that
// share a run.
struct Piece {
  const std::uint8_t* bytes;
  std::size_t size;  // the block's bytes: the forms end before bytes[size]
  std::uint64_t first;
  std::size_t begin, end;
  bool hasSegment;
  std::uint16_t segment;
  std::uint16_t offsetAtZero;  // the offset that bytes[0] would have in the run

  std::uint16_t OffsetOf(std::size_t i) const {
    return static_cast<std::uint16_t>(offsetAtZero + i);
  }
};

// Calls scan for each piece of the block, in order.
template <typename ScanPiece>
void ForEachPiece(const Image& image, const Block& block, ScanPiece scan) {
  for (std::size_t i = 0; i < block.tested;) {
    const Run run = RunAt(image, block.first + i);
    const auto end =
        static_cast<std::size_t>(std::min<std::uint64_t>(run.end - block.first, block.tested));
    scan(Piece{block.bytes, block.size, block.first, i, end, run.hasSegment, run.segment,
               static_cast<std::uint16_t>(run.offset + (block.first - run.begin))});
    i = end;
  }
}

// What ScanAll hands on: every target.
struct EveryTarget {
  bool Near(std::uint16_t) const { return true; }
  bool Word(std::uint16_t) const { return true; }
  bool Far(std::uint16_t, std::uint16_t) const { return true; }
};

// What ScanForAddress hands on in one piece: the targets that match.
struct MatchingTarget {
  bool nearInRun;         // some near target in the run matches
  std::uint16_t near;     // and this is its offset
  std::uint16_t offset;   // the query's offset: dw, and far targets without a segment query
  bool linear;            // far targets match by linear address
  std::uint32_t address;  // the query's linear address

  MatchingTarget(const Piece& piece, const Address& query)
      : nearInRun(true),
        near(query.offset),
        offset(query.offset),
        linear(query.hasSegment),
        address(Linear(query.segment, query.offset)) {
    if (query.hasSegment && piece.hasSegment) {
      const std::uint32_t wanted = (address - piece.segment * 16u) & 0xFFFFFu;
      nearInRun = wanted <= 0xFFFF;
      near = static_cast<std::uint16_t>(wanted);
    }
  }

  bool Near(std::uint16_t target) const { return nearInRun && target == near; }
  bool Word(std::uint16_t target) const { return target == offset; }
  bool Far(std::uint16_t segment, std::uint16_t target) const {
    return linear ? Linear(segment, target) == address : target == offset;
  }
};

// Hands to found every reference of the kinds at bytes[i] whose target the
// filter takes, in the order of the kinds: found(i, kind, length, target).
// Without dw and unk among the kinds (kWordKinds false) a position holds one
// form at most, which its opcode tells.
template <bool kWordKinds, typename Filter, typename Found>
void TestPosition(const Piece& piece, KindSet kinds, const Filter& filter, std::size_t i,
                  const Found& found) {
  const std::size_t left = piece.size - i;
  if (left < 2) return;
  const std::uint8_t* const at = piece.bytes + i;
  const std::uint16_t offset = piece.OffsetOf(i);
  const auto near = [&](Kind kind, std::size_t length, std::uint16_t displacement) {
    const auto target = static_cast<std::uint16_t>(offset + length + displacement);
    if (filter.Near(target))
      found(i, kind, length, Address{piece.hasSegment, piece.segment, target});
  };

  const std::uint8_t opcode = at[0];
  if constexpr (kWordKinds) {
    if ((kinds & KindBit(Kind::Dw)) && filter.Word(WordAt(at)))
      found(i, Kind::Dw, 2, Address{false, 0, WordAt(at)});
  }
  if ((kWordKinds || opcode == 0xE8 || opcode == 0xE9) && left >= 3) {
    const Kind kind = opcode == 0xE8 ? Kind::Call : opcode == 0xE9 ? Kind::Jmp : Kind::Unk;
    if (kinds & KindBit(kind)) near(kind, 3, WordAt(at + 1));
  }
  if (const KindSet shortForm = kShortFormKinds.kind[opcode] & kinds) {
    near(shortForm == KindBit(Kind::Short) ? Kind::Short
         : shortForm == KindBit(Kind::Jcc) ? Kind::Jcc
                                           : Kind::Loop,
         2, static_cast<std::uint16_t>(static_cast<std::int8_t>(at[1])));
  } else if (opcode == 0x0F) {
    if (left >= 4 && (at[1] & 0xF0) == 0x80 && (kinds & KindBit(Kind::Jcc)))
      near(Kind::Jcc, 4, WordAt(at + 2));
  } else if (opcode == 0x9A || opcode == 0xEA) {
    const Kind kind = opcode == 0x9A ? Kind::Callf : Kind::Jmpf;
    if (left >= 5 && (kinds & KindBit(kind)) && filter.Far(WordAt(at + 3), WordAt(at + 1)))
      found(i, kind, 5, Address{true, WordAt(at + 3), WordAt(at + 1)});
  }
}

// Hands each reference that TestPosition finds to a sink, whole.
struct ToSink {
  const Piece& piece;
  ReferenceSink& sink;

  void operator()(std::size_t i, Kind kind, std::size_t length, const Address& target) const {
    Reference reference;
    reference.position = piece.first + i;
    reference.kind = kind;
    reference.length = static_cast<std::uint8_t>(length);
    std::memcpy(reference.bytes, piece.bytes + i, length);
    reference.address = Address{piece.hasSegment, piece.segment, piece.OffsetOf(i)};
    reference.target = target;
    sink.Found(reference);
  }
};

// The positions of a piece where a selected d8 form leads to the target:
// those whose offset lies from target - 129 to target + 126 (the window),
// and whose byte after the opcode is target - 2 - off(r).
class ShortFormHits {
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  using Quads = std::uint64_t __attribute__((vector_size(16)));
  static constexpr std::size_t kLanes = sizeof(Bytes);
  static constexpr Bytes kLaneNumbers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

 public:
  ShortFormHits(const Piece& piece, KindSet kinds, std::uint16_t target)
      : piece_(piece),
        kinds_(kinds & kShortForms),
        windowStart_(static_cast<std::uint16_t>(target - 129)),
        sum_(static_cast<std::uint8_t>(target - 2)) {}

  // Whether the byte after some position from `from` to from + kLanes - 1
  // is the one that it needs.
  // REQUIRES: bytes up to from + kLanes in the block.
  bool AnyMayHit(std::size_t from) const {
    Bytes after;
    std::memcpy(&after, piece_.bytes + from + 1, sizeof after);
    const Bytes sums = after + static_cast<std::uint8_t>(piece_.OffsetOf(from)) + kLaneNumbers;
    const auto quads = reinterpret_cast<Quads>(sums == sum_);
    return (quads[0] | quads[1]) != 0;
  }

  // The first hit at or after from, or kNone.
  std::size_t Next(std::size_t from) const {
    if (!kinds_) return kNone;
    // The positions below it have their d8 inside the block.
    const std::size_t end = std::min(piece_.end, piece_.size - 1);
    while (from < end) {
      const auto into = static_cast<std::uint16_t>(piece_.OffsetOf(from) - windowStart_);
      if (into >= 256) {
        from += 0x10000u - into;  // on to the next window
        continue;
      }
      const std::size_t windowEnd = std::min(end, from + (256u - into));
      for (; from < windowEnd; ++from) {
        // Sixteen positions at a time while none of them may hit.
        while (from + kLanes <= windowEnd && !AnyMayHit(from)) from += kLanes;
        if (from == windowEnd) break;
        if (static_cast<std::uint8_t>(piece_.bytes[from + 1] + piece_.OffsetOf(from)) == sum_ &&
            (kShortFormKinds.kind[piece_.bytes[from]] & kinds_))
          return from;
      }
    }
    return kNone;
  }

 private:
  const Piece& piece_;
  KindSet kinds_;
  std::uint16_t windowStart_;
  std::uint8_t sum_;
};

void ScanPieceForAddress(const Piece& piece, const Query& query, ReferenceSink& sink) {
  const KindSet kinds = query.kinds;
  const MatchingTarget filter(piece, query.address);
  std::size_t tested = piece.begin;  // every position below has been tested
  const auto testUpTo = [&](std::size_t from, std::size_t to) {
    for (from = std::max(from, tested); from < to; ++from)
      TestPosition<true>(piece, kinds, filter, from, ToSink{piece, sink});
    tested = std::max(tested, to);
  };

  const ShortFormHits shortForms(piece, kinds, filter.near);
  std::size_t shortForm = filter.nearInRun ? shortForms.Next(piece.begin) : kNone;

  const bool farByLinear = query.address.hasSegment && (kinds & kFarKinds);
  const bool wordTests = kinds & kWordForms;
  WordTests tests;
  tests.equal = filter.offset;
  tests.countdownAtZero = static_cast<std::uint16_t>(filter.near - 2 - piece.offsetAtZero);
  if (farByLinear) {
    tests.farOpcodes[0] = kinds & KindBit(Kind::Callf) ? 0x9A : 0xEA;
    tests.farOpcodes[1] = kinds & KindBit(Kind::Jmpf) ? 0xEA : 0x9A;
    tests.farLinear = static_cast<std::uint16_t>(filter.address);
  }
  const FindGroupFunction findGroup = farByLinear ? FarGroupFinder() : GroupFinder();
  // The words that can settle a match at the piece's positions: from q =
  // begin to end + 1, but none whose bytes, or the far test's three more,
  // would lie past the block; the positions after them are tested exactly.
  const std::size_t wordsLimit =
      piece.size - 1 - (farByLinear ? std::min<std::size_t>(3, piece.size - 1) : 0);
  const std::size_t wordsEnd = std::min(piece.end + 2, wordsLimit);

  // Tests the positions from `from` to `to` exactly, after the d8 hits
  // before them.
  const auto testFrom = [&](std::size_t from, std::size_t to) {
    for (; shortForm < from; shortForm = shortForms.Next(tested))
      testUpTo(shortForm, shortForm + 1);
    testUpTo(from, to);
    if (shortForm < tested) shortForm = shortForms.Next(tested);
  };
  // Whether the word at q passes one of the block search's tests.
  const auto passes = [&](std::size_t q) {
    const std::uint16_t word = WordAt(piece.bytes + q);
    if (word == tests.equal || word == static_cast<std::uint16_t>(tests.countdownAtZero - q))
      return true;
    const std::uint8_t opcode = piece.bytes[q];
    return farByLinear && (opcode == tests.farOpcodes[0] || opcode == tests.farOpcodes[1]) &&
           static_cast<std::uint16_t>((WordAt(piece.bytes + q + 3) << 4) +
                                      WordAt(piece.bytes + q + 1)) == tests.farLinear;
  };

  std::size_t q = piece.begin;
  if (wordTests) {
    for (std::size_t size; (size = findGroup(piece.bytes, q, wordsEnd, tests)) > 0; q += size) {
      // Only the positions whose words settle a match at the few passing ones.
      for (std::size_t at = q; at < q + size; ++at)
        if (passes(at)) testFrom(at >= 2 ? at - 2 : 0, std::min(at + 1, piece.end));
    }
  }
  // Every position that the block search leaves, fewer than a group.
  testFrom(wordTests ? (q >= 2 ? q - 2 : 0) : piece.end, piece.end);
}

// Reads the image from its source in blocks and hands each to scan: in the
// source's own memory where it gives a view, else copied into a buffer.
template <typename ScanBlock>
bool ScanImage(ByteSource& source, const Image& image, ScanBlock scan) {
  // One buffer per thread, kept from one image to the next: the scan of many
  // small files allocates nothing and touches no new memory. Made at the
  // first read: a source that gives views never needs it.
  constexpr std::size_t kBufferBytes = kScanBlockBytes + kLookahead;
  thread_local std::unique_ptr<std::uint8_t[]> buffer;
  std::uint64_t first = 0;  // the image's position of the block's first byte
  std::size_t held = 0;     // the buffer's bytes that hold the image from first on
  for (;;) {
    std::size_t want = kBufferBytes;
    if (image.length != kUnknownSize)
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, image.length - first));
    const std::uint8_t* bytes = nullptr;
    std::size_t got = 0;
    if (want > held && !source.ViewAt(image.start + first, want, bytes, got)) return false;
    if (bytes == nullptr) {
      if (!buffer) buffer.reset(new std::uint8_t[kBufferBytes]);
      if (want > held &&
          !source.ReadAt(image.start + first + held, buffer.get() + held, want - held, got))
        return false;
      bytes = buffer.get();
      got += held;
    }
    const bool ends = got < kBufferBytes;  // the image ends in this block
    const std::size_t tested = ends ? got : kScanBlockBytes;
    if (tested > 0) scan(Block{bytes, first, tested, got});
    if (ends) return true;
    held = 0;
    if (bytes == buffer.get()) {
      std::memmove(buffer.get(), buffer.get() + tested, kLookahead);
      held = kLookahead;
    }
    first += tested;
  }
}

}  // namespace

bool Matches(const Query& query, const Reference& reference) {
  if (!(query.kinds & KindBit(reference.kind))) return false;
  const Address& address = query.address;
  const Address& target = reference.target;
  if (address.hasSegment && target.hasSegment)
    return Linear(target.segment, target.offset) == Linear(address.segment, address.offset);
  return target.offset == address.offset;
}

void ScanForAddress(const Image& image, const Query& query, const Block& block,
                    ReferenceSink& sink) {
  ForEachPiece(image, block, [&](const Piece& piece) { ScanPieceForAddress(piece, query, sink); });
}

namespace {

// Finds, sixteen positions at a time, those where a form of the kinds may
// begin: a byte b with b & mask == value for one of a few classes that
// cover the opcodes (E8h-EBh, E0h-E3h, 70h-7Fh, 0Fh, 9Ah). A class may hold
// opcodes of kinds not selected; the table then tells. The compiler's vector
// extension does the tests, as in the block search.
class OpcodeFinder {
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  using Quads = std::uint64_t __attribute__((vector_size(16)));

 public:
  static constexpr std::size_t kLanes = sizeof(Bytes);

  explicit OpcodeFinder(KindSet kinds) {
    const auto add = [&](KindSet of, std::uint8_t mask, std::uint8_t value) {
      if (!(kinds & of)) return;
      masks_[classes_] = Bytes{} + mask;
      values_[classes_] = Bytes{} + value;
      ++classes_;
    };
    // E8h-EBh: call, jmp, jmpf, short; one of them alone is one byte.
    const KindSet e8 = kinds & (KindBit(Kind::Call) | KindBit(Kind::Jmp) | KindBit(Kind::Jmpf) |
                                KindBit(Kind::Short));
    const bool one = e8 != 0 && (e8 & (e8 - 1)) == 0;
    const std::uint8_t e8Byte = e8 == KindBit(Kind::Call)   ? 0xE8
                                : e8 == KindBit(Kind::Jmp)  ? 0xE9
                                : e8 == KindBit(Kind::Jmpf) ? 0xEA
                                                            : 0xEB;
    if (!one && (kinds & KindBit(Kind::Loop))) {
      // E0h-E3h and E8h-EBh in one class: bit 2 clear, bits 0, 1 and 3 free.
      add(kinds, 0xF4, 0xE0);
    } else {
      add(e8, one ? 0xFF : 0xFC, one ? e8Byte : 0xE8);
      add(KindBit(Kind::Loop), 0xFC, 0xE0);
    }
    add(KindBit(Kind::Jcc), 0xF0, 0x70);
    add(KindBit(Kind::Jcc), 0xFF, 0x0F);
    add(KindBit(Kind::Callf), 0xFF, 0x9A);
  }

  // Calls f(i) for each i below kLanes whose byte at[i] some class holds,
  // in order.
  template <typename F>
  void Each(const std::uint8_t* at, F f) const {
    const Quads quads = Found(at);
    if ((quads[0] | quads[1]) == 0) return;
    // Each half, lane by lane in the order of memory on any machine.
    for (std::size_t half = 0; half < 2; ++half) {
      std::uint64_t lanes = quads[half] & 0x8080808080808080u;
      if constexpr (std::endian::native == std::endian::big) lanes = __builtin_bswap64(lanes);
      for (; lanes != 0; lanes &= lanes - 1)
        f(half * 8 + static_cast<std::size_t>(std::countr_zero(lanes)) / 8);
    }
  }

  // A bit for each of the kLanes bytes from at on that some class holds,
  // bit i for at[i].
  std::uint16_t Mask(const std::uint8_t* at) const { return TopBits(Found(at)); }

 private:
  // 0xFF in each lane whose byte some class holds, else 0.
  Quads Found(const std::uint8_t* at) const {
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    Bytes found = {};
    for (int c = 0; c < classes_; ++c)
      found |= reinterpret_cast<Bytes>((bytes & masks_[c]) == values_[c]);
    return reinterpret_cast<Quads>(found);
  }

  // The top bit of each lane, lane i (in the order of memory) to bit i: in
  // one instruction where the machine has it.
  static std::uint16_t TopBits(Quads quads) {
#if defined(__SSE2__)
    using Chars = char __attribute__((vector_size(16)));
    return static_cast<std::uint16_t>(__builtin_ia32_pmovmskb128(reinterpret_cast<Chars>(quads)));
#else
    return static_cast<std::uint16_t>(LaneBits(quads[0]) | LaneBits(quads[1]) << 8);
#endif
  }

  // The same for eight lanes: the multiplication gathers them in the top
  // byte.
  static std::uint64_t LaneBits(std::uint64_t lanes) {
    if constexpr (std::endian::native == std::endian::big) lanes = __builtin_bswap64(lanes);
    return ((lanes & 0x8080808080808080u) * 0x0002040810204081u) >> 56;
  }

  Bytes masks_[5] = {}, values_[5] = {};
  int classes_ = 0;
};

// Calls test(piece, i, wordKinds) at each position of the block where a
// form of the kinds may begin, in order; wordKinds, std::true_type or
// std::false_type, tells whether dw or unk is among the kinds.
template <typename Test>
void ScanCandidates(const Image& image, KindSet kinds, const Block& block, Test test) {
  const bool everyPosition = kinds & (KindBit(Kind::Dw) | KindBit(Kind::Unk));
  const OpcodeFinder finder(kinds);
  ForEachPiece(image, block, [&](const Piece& piece) {
    const auto testOpcode = [&](std::size_t i) {
      if (kOpcodeKinds.kind[piece.bytes[i]] & kinds) test(piece, i, std::false_type{});
    };
    std::size_t i = piece.begin;
    if (everyPosition) {
      for (; i < piece.end; ++i) test(piece, i, std::true_type{});
      return;
    }
    for (; i + OpcodeFinder::kLanes <= piece.end; i += OpcodeFinder::kLanes)
      finder.Each(piece.bytes + i, [&](std::size_t lane) { testOpcode(i + lane); });
    for (; i < piece.end; ++i) testOpcode(i);
  });
}

// Gathers found references (items) and hands them to a sink a batch at a
// time.
template <typename Item, typename Sink>
class Batch {
 public:
  explicit Batch(Sink& sink) : sink_(sink) {}
  // Adds the reference when taken, without a branch on it: it is stored
  // anyway, and counted only when taken.
  void AddIf(bool taken, const Item& item) {
    items_[size_] = item;
    size_ += taken;
    if (size_ == kSize) Flush();
  }
  void Flush() {
    if (size_ > 0) sink_.Found(std::span<const Item>(items_, size_));
    size_ = 0;
  }

 private:
  // Enough to make the call per batch cheap, few enough that the batch
  // stays in the stack's pages already in use.
  static constexpr std::size_t kSize = 64;
  Sink& sink_;
  Item items_[kSize];
  std::size_t size_ = 0;
};

// What the scan of the code kinds alone reads of the form that begins with
// each byte, so that it finds a target without a branch on the opcode: the
// step to the target is each word or byte that may hold it, masked.
struct CodeForm {
  KindSet bit = 0;  // the form's kind, 0 where none begins
  Kind kind = Kind::Dw;
  std::uint8_t length = 0;
  std::uint16_t d8 = 0;        // FFFFh: the byte after the opcode, sign-extended
  std::uint16_t wordAt1 = 0;   // FFFFh: the word after the opcode (d16, or the far offset)
  std::uint16_t wordAt2 = 0;   // FFFFh: the word after 0F 8x
  std::uint16_t fromNext = 0;  // FFFFh: the step counts from the next instruction; 0, far
  std::uint16_t far = 0;       // FFFFh: the form's own segment, after the offset
  bool second = false;         // 0F: a form only when the next byte is 80h-8Fh
};

struct CodeForms {
  CodeForm form[256];
  constexpr CodeForms() : form() {
    const auto set = [&](int opcode, Kind kind, std::uint8_t length) {
      CodeForm& f = form[opcode];
      f.bit = KindBit(kind);
      f.kind = kind;
      f.length = length;
      f.d8 = length == 2 ? 0xFFFF : 0;
      f.wordAt1 = length == 3 || length == 5 ? 0xFFFF : 0;
      f.wordAt2 = length == 4 ? 0xFFFF : 0;
      f.fromNext = length == 5 ? 0 : 0xFFFF;
      f.far = length == 5 ? 0xFFFF : 0;
      f.second = length == 4;
    };
    set(0xE8, Kind::Call, 3);
    set(0xE9, Kind::Jmp, 3);
    set(0xEB, Kind::Short, 2);
    for (int b = 0x70; b <= 0x7F; ++b) set(b, Kind::Jcc, 2);
    set(0x0F, Kind::Jcc, 4);
    for (int b = 0xE0; b <= 0xE3; ++b) set(b, Kind::Loop, 2);
    set(0x9A, Kind::Callf, 5);
    set(0xEA, Kind::Jmpf, 5);
  }
};
constexpr CodeForms kCodeForms;

// The form at bytes[i] to add(taken, position, kind, target), taken when
// it is one of the kinds. All of its bytes, and kLookahead after the
// opcode, lie in the block.
template <typename Add>
inline void AddCodeForm(const Piece& piece, KindSet kinds, std::size_t i, const Add& add) {
  const std::uint8_t* const at = piece.bytes + i;
  const CodeForm& form = kCodeForms.form[at[0]];
  const auto d8 = static_cast<std::uint16_t>(static_cast<std::int8_t>(at[1]));
  const auto step = static_cast<std::uint16_t>((d8 & form.d8) | (WordAt(at + 1) & form.wordAt1) |
                                               (WordAt(at + 2) & form.wordAt2));
  const auto target =
      static_cast<std::uint16_t>(((piece.OffsetOf(i) + form.length) & form.fromNext) + step);
  // Bitwise, not logical: no branch.
  const bool taken = ((form.bit & kinds) != 0) & (!form.second | ((at[1] & 0xF0) == 0x80));
  // The segment masked rather than chosen: a choice would be a branch.
  const auto segment =
      static_cast<std::uint16_t>((WordAt(at + 3) & form.far) | (piece.segment & ~form.far));
  add(taken, piece.first + i, form.kind,
      Address{static_cast<bool>((form.far != 0) | piece.hasSegment), segment, target});
}

// ScanTargets without dw and unk: the positions where an opcode of a class
// begins found 64 at a time, each decoded by the table above; the last
// positions of the block, whose forms may run past it, tested exactly.
template <typename Add, typename Exactly>
void ScanCodeForms(const Image& image, KindSet kinds, const Block& block, const Add& add,
                   Exactly exactly) {
  const OpcodeFinder finder(kinds);
  constexpr std::size_t kLanes = OpcodeFinder::kLanes;
  ForEachPiece(image, block, [&](const Piece& piece) {
    const std::size_t decoded =
        std::max(piece.begin, std::min(piece.end, piece.size - std::min(piece.size, kLookahead)));
    std::size_t i = piece.begin;
    for (; i + 4 * kLanes <= decoded; i += 4 * kLanes) {
      std::uint64_t found = 0;
      for (std::size_t q = 0; q < 4; ++q)
        found |= std::uint64_t{finder.Mask(piece.bytes + i + q * kLanes)} << (q * kLanes);
      for (; found != 0; found &= found - 1)
        AddCodeForm(piece, kinds, i + static_cast<std::size_t>(std::countr_zero(found)), add);
    }
    for (; i + kLanes <= decoded; i += kLanes)
      for (std::uint32_t found = finder.Mask(piece.bytes + i); found != 0; found &= found - 1)
        AddCodeForm(piece, kinds, i + static_cast<std::size_t>(std::countr_zero(found)), add);
    for (; i < decoded; ++i)
      if (kOpcodeKinds.kind[piece.bytes[i]] & kinds) AddCodeForm(piece, kinds, i, add);
    for (; i < piece.end; ++i)
      if (kOpcodeKinds.kind[piece.bytes[i]] & kinds) exactly(piece, i, std::false_type{});
  });
}

}  // namespace

void ScanAll(const Image& image, KindSet kinds, const Block& block, ReferenceSink& sink) {
  ScanCandidates(image, kinds, block, [&](const Piece& piece, std::size_t i, auto wordKinds) {
    TestPosition<wordKinds>(piece, kinds, EveryTarget{}, i, ToSink{piece, sink});
  });
}

namespace {

// Each reference of the kinds at a block's positions to add(taken,
// position, kind, target), where taken may be false.
template <typename Add>
void ScanAdding(const Image& image, KindSet kinds, const Block& block, const Add& add) {
  const auto exactly = [&](const Piece& piece, std::size_t i, auto wordKinds) {
    TestPosition<wordKinds>(piece, kinds, EveryTarget{}, i,
                            [&](std::size_t at, Kind kind, std::size_t, const Address& target) {
                              add(true, piece.first + at, kind, target);
                            });
  };
  if (kinds & (KindBit(Kind::Dw) | KindBit(Kind::Unk)))
    ScanCandidates(image, kinds, block, exactly);
  else
    ScanCodeForms(image, kinds, block, add, exactly);
}

}  // namespace

void ScanTargets(const Image& image, KindSet kinds, const Block& block, TargetSink& sink) {
  Batch<FoundTarget, TargetSink> batch(sink);
  ScanAdding(image, kinds, block,
             [&](bool taken, std::uint64_t position, Kind kind, const Address& target) {
               batch.AddIf(taken, FoundTarget{position, kind, target});
             });
  batch.Flush();
}

void ScanFlatReferrers(const Image& image, KindSet kinds, const Block& block, ReferrerSink& sink) {
  Batch<Referrer, ReferrerSink> batch(sink);
  const std::uint16_t firstOffset = image.flatOffset;
  const std::uint64_t length = image.length;
  // The far kinds, whose segment is absolute, lie nowhere in a flat image:
  // their opcodes are not even looked for.
  ScanAdding(image, kinds & ~kFarKinds, block,
             [&](bool taken, std::uint64_t position, Kind kind, const Address& target) {
               const bool inside = static_cast<std::uint16_t>(target.offset - firstOffset) < length;
               batch.AddIf(taken & inside, Referrer(position, kind, target.offset));
             });
  batch.Flush();
}

bool ScanImageForAddress(ByteSource& source, const Image& image, const Query& query,
                         ReferenceSink& sink) {
  return ScanImage(source, image,
                   [&](const Block& block) { ScanForAddress(image, query, block, sink); });
}

bool ScanImageAll(ByteSource& source, const Image& image, KindSet kinds, ReferenceSink& sink) {
  return ScanImage(source, image, [&](const Block& block) { ScanAll(image, kinds, block, sink); });
}

bool ScanImageTargets(ByteSource& source, const Image& image, KindSet kinds, TargetSink& sink) {
  return ScanImage(source, image,
                   [&](const Block& block) { ScanTargets(image, kinds, block, sink); });
}

bool ScanImageFlatReferrers(ByteSource& source, const Image& image, KindSet kinds,
                            ReferrerSink& sink) {
  return ScanImage(source, image,
                   [&](const Block& block) { ScanFlatReferrers(image, kinds, block, sink); });
}

}  // namespace loxa
