// loxa's scan for one address, per copy of the block search, against the
// block search alone (briso's scan without its entries) and against plain
// searches for the address's two bytes: memchr for a byte it never finds,
// and memchr for the low byte with a look at the next. Over one window of
// 62 KB and over 64 MiB in the scan's blocks; and the scan of every
// reference that map and entries will make.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "search/block_search.h"
#include "search/reference_scan.h"

namespace {

constexpr std::size_t kWindow = 0xF800;
constexpr std::size_t kLarge = 64u << 20;
constexpr std::uint16_t kTarget = 0x1234;

const std::vector<std::uint8_t>& RandomBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> random(kLarge);
    std::mt19937 engine(1);
    for (auto& byte : random) byte = static_cast<std::uint8_t>(engine());
    return random;
  }();
  return bytes;
}

class Count : public loxa::ReferenceSink {
 public:
  void Found(const loxa::Reference&) override { ++found; }
  std::size_t found = 0;
};

bool Select(benchmark::State& state) {
  const auto copy = static_cast<loxa::ScanCopy>(state.range(0));
#if defined(__x86_64__)
  if (copy == loxa::ScanCopy::Avx2 && !__builtin_cpu_supports("avx2")) {
    state.SkipWithError("this processor does not run the AVX2 copy");
    return false;
  }
#endif
  if (!loxa::SelectScanCopy(copy)) {
    state.SkipWithError("this copy is not built in");
    return false;
  }
  return true;
}

void Report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

loxa::Image FlatImage(std::size_t length) {
  loxa::Image image;
  image.length = length;
  return image;
}

// An MZ image of segments 1000h paragraphs apart.
loxa::Image MzImage(std::size_t length) {
  loxa::Image image = FlatImage(length);
  image.mz = true;
  for (std::size_t base = 0; base < length; base += 0x10000)
    image.segments.push_back(static_cast<std::uint16_t>(base >> 4));
  return image;
}

// The bytes in blocks of kScanBlockBytes with their lookahead, as
// ScanImageForAddress hands them on, without the reads.
void ScanInBlocks(const loxa::Image& image, const loxa::Query& query, std::size_t length,
                  Count& count) {
  const std::uint8_t* const bytes = RandomBytes().data();
  for (std::size_t first = 0; first < length; first += loxa::kScanBlockBytes) {
    const std::size_t tested = std::min(loxa::kScanBlockBytes, length - first);
    const std::size_t size = std::min(tested + loxa::kLookahead, length - first);
    loxa::ScanForAddress(image, query, loxa::Block{bytes + first, first, tested, size}, count);
  }
}

// ScanForAddress over the bytes; arguments: the copy, the kinds.
void ForAddress(benchmark::State& state, const loxa::Image& image, loxa::Address address,
                std::size_t length) {
  if (!Select(state)) return;
  const loxa::Query query{static_cast<loxa::KindSet>(state.range(1)), address};
  Count count;
  for (auto _ : state) {
    ScanInBlocks(image, query, length, count);
    benchmark::DoNotOptimize(count.found);
  }
  Report(state, length);
}

constexpr int kPortable = static_cast<int>(loxa::ScanCopy::Portable);
constexpr int kAvx2 = static_cast<int>(loxa::ScanCopy::Avx2);

void CopiesAndKinds(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"copy", "kinds"});
  for (const int copy : {kPortable, kAvx2})
    for (const loxa::KindSet kinds : {loxa::kDefaultKinds, loxa::kAllKinds})
      benchmark->Args({copy, kinds});
}

void BM_LoxaWindow(benchmark::State& state) {
  ForAddress(state, FlatImage(kWindow), {false, 0, kTarget}, kWindow);
}
BENCHMARK(BM_LoxaWindow)->Apply(CopiesAndKinds);

void BM_LoxaLarge(benchmark::State& state) {
  ForAddress(state, FlatImage(kLarge), {false, 0, kTarget}, kLarge);
}
BENCHMARK(BM_LoxaLarge)->Apply(CopiesAndKinds);

// A segment in the query: the near kinds' offset per run, the far kinds by
// the masked test.
void BM_LoxaWindowMzSegment(benchmark::State& state) {
  ForAddress(state, MzImage(kWindow), {true, 0x0123, 0x4567}, kWindow);
}
BENCHMARK(BM_LoxaWindowMzSegment)->Apply(CopiesAndKinds);

void BM_LoxaLargeMzSegment(benchmark::State& state) {
  ForAddress(state, MzImage(kLarge), {true, 0x0123, 0x4567}, kLarge);
}
BENCHMARK(BM_LoxaLargeMzSegment)->Apply(CopiesAndKinds);

// Through ScanImageForAddress from a source in memory: the copy into the
// block buffer stands for a read from the page cache.
class Memory : public loxa::ByteSource {
 public:
  bool ReadAt(std::uint64_t position, void* dest, std::size_t count, std::size_t& got) override {
    const std::vector<std::uint8_t>& bytes = RandomBytes();
    got = position >= bytes.size() ? 0 : std::min<std::size_t>(count, bytes.size() - position);
    std::memcpy(dest, bytes.data() + position, got);
    return true;
  }
};

void BM_LoxaLargeFromSource(benchmark::State& state) {
  if (!Select(state)) return;
  const loxa::Query query{static_cast<loxa::KindSet>(state.range(1)), {false, 0, kTarget}};
  const loxa::Image image = FlatImage(kLarge);
  Memory source;
  Count count;
  for (auto _ : state) {
    benchmark::DoNotOptimize(loxa::ScanImageForAddress(source, image, query, count));
  }
  Report(state, kLarge);
}
BENCHMARK(BM_LoxaLargeFromSource)->Apply(CopiesAndKinds);

// briso's block search alone over the same bytes: the groups it finds, and
// nothing done with them.
void BlockSearchOnly(benchmark::State& state, std::size_t length) {
  if (!Select(state)) return;
  const loxa::FindGroupFunction findGroup = loxa::GroupFinder();
  loxa::WordTests tests;
  tests.equal = kTarget;
  tests.countdownAtZero = static_cast<std::uint16_t>(kTarget - 0x100 - 2);
  const std::uint8_t* const bytes = RandomBytes().data();
  for (auto _ : state) {
    std::size_t groups = 0;
    for (std::size_t first = 0; first < length; first += loxa::kScanBlockBytes) {
      const std::size_t end = std::min(loxa::kScanBlockBytes, length - first - 1);
      std::size_t p = 0;
      for (std::size_t size; (size = findGroup(bytes + first, p, end, tests)) > 0; p += size)
        ++groups;
    }
    benchmark::DoNotOptimize(groups);
  }
  Report(state, length);
}

void BM_BlockSearchWindow(benchmark::State& state) { BlockSearchOnly(state, kWindow); }
BENCHMARK(BM_BlockSearchWindow)->ArgName("copy")->Arg(kPortable)->Arg(kAvx2);

void BM_BlockSearchLarge(benchmark::State& state) { BlockSearchOnly(state, kLarge); }
BENCHMARK(BM_BlockSearchLarge)->ArgName("copy")->Arg(kPortable)->Arg(kAvx2);

// The address's two bytes, as a byte search finds them: memchr for the low
// byte, then a look at the next.
std::size_t CountWords(const std::uint8_t* bytes, std::size_t length) {
  std::size_t found = 0;
  const std::uint8_t* const end = bytes + length - 1;
  for (const std::uint8_t* at = bytes; at < end; ++at) {
    at = static_cast<const std::uint8_t*>(
        std::memchr(at, kTarget & 0xFF, static_cast<std::size_t>(end - at)));
    if (!at) break;
    found += at[1] == kTarget >> 8;
  }
  return found;
}

void BM_WordSearchWindow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CountWords(RandomBytes().data(), kWindow));
  Report(state, kWindow);
}
BENCHMARK(BM_WordSearchWindow);

void BM_WordSearchLarge(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CountWords(RandomBytes().data(), kLarge));
  Report(state, kLarge);
}
BENCHMARK(BM_WordSearchLarge);

// The floor: memchr for a byte that the bytes never hold.
void BM_MemchrLarge(benchmark::State& state) {
  static const std::vector<std::uint8_t> nops(kLarge, 0x90);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(nops.data(), 0x12, nops.size()));
    benchmark::ClobberMemory();
  }
  Report(state, kLarge);
}
BENCHMARK(BM_MemchrLarge);

// Every reference of the code kinds in a window, counted.
void BM_ScanAllWindow(benchmark::State& state) {
  const loxa::Image image = FlatImage(kWindow);
  const loxa::Block block{RandomBytes().data(), 0, kWindow, kWindow};
  Count count;
  for (auto _ : state) {
    loxa::ScanAll(image, loxa::kCodeKinds, block, count);
    benchmark::DoNotOptimize(count.found);
  }
  Report(state, kWindow);
}
BENCHMARK(BM_ScanAllWindow);

}  // namespace
