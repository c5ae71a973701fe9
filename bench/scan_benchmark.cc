// The scan over a full window, per copy of its block search, against the
// floor that the machine sets: memchr over the same bytes; and the worst
// case's entries written through the program's own entry writer. Output
// goes to /dev/null through the program's buffered standard output.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/channels.h"
#include "search/block_search.h"
#include "search/entry.h"
#include "search/scan.h"
#include "search/search.h"

namespace {

// Single-address mode, both channels on /dev/null.
void AttachToNull() {
  static const int null = open("/dev/null", O_WRONLY);
  loxa::AttachChannels(null, -1, STDIN_FILENO, null);
  loxa::SingleAddressMode = true;
  loxa::SwitchToStandardStreams();
  loxa::Offset = 0x100;
}

void FillRandom() {
  std::mt19937 random(1);
  for (auto& byte : loxa::ImageWindow) byte = static_cast<std::uint8_t>(random());
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * loxa::WindowCapacity));
}

bool Runnable(loxa::ScanCopy copy) {
#if defined(__x86_64__)
  if (copy == loxa::ScanCopy::Avx2 && !__builtin_cpu_supports("avx2")) return false;
#endif
  return loxa::SelectScanCopy(copy);
}

// Scans the whole window as it stands, for the target, once per iteration,
// with the copy given as the benchmark's argument.
void ScanFullWindow(benchmark::State& state, std::uint16_t target) {
  const auto copy = static_cast<loxa::ScanCopy>(state.range(0));
  if (!Runnable(copy)) {
    state.SkipWithError("this copy is not built in or not run by this processor");
    return;
  }
  AttachToNull();
  loxa::TargetAddress = target;
  for (auto _ : state) {
    loxa::ScanWindow(static_cast<std::uint16_t>(loxa::WindowCapacity));
    loxa::FlushOutput();
  }
  Report(state);
}

constexpr int kPortable = static_cast<int>(loxa::ScanCopy::Portable);
constexpr int kAvx2 = static_cast<int>(loxa::ScanCopy::Avx2);

// Random bytes: a reference to a given address turns up about twice per
// window, so the scan is all testing.
void BM_ScanRandom(benchmark::State& state) {
  FillRandom();
  ScanFullWindow(state, 0x1234);
}
BENCHMARK(BM_ScanRandom)->ArgName("copy")->Arg(kPortable)->Arg(kAvx2);

// Zeros searched for 0000: a DW entry at every position, about a megabyte
// of entries per window.
void BM_ScanWorstCase(benchmark::State& state) {
  std::memset(loxa::ImageWindow, 0, loxa::WindowCapacity);
  ScanFullWindow(state, 0);
}
BENCHMARK(BM_ScanWorstCase)->ArgName("copy")->Arg(kPortable)->Arg(kAvx2);

// The worst case's entries alone, through the program's entry writer and
// buffered output, without the scan.
void BM_WorstCaseEntries(benchmark::State& state) {
  AttachToNull();
  for (auto _ : state) {
    // In groups of 32, as the scan stores them.
    for (std::size_t p = 0; p + 1 < loxa::WindowCapacity;) {
      char* const start = loxa::ReserveOutput(32 * loxa::kEntryLength);
      char* out = start;
      for (const std::size_t end = std::min(p + 32, loxa::WindowCapacity - 1); p < end; ++p)
        out = loxa::StoreEntry(out, loxa::ReferenceKind::DW, static_cast<std::uint16_t>(p + 0x100));
      loxa::CommitOutput(static_cast<std::size_t>(out - start));
    }
    loxa::FlushOutput();
  }
  Report(state);
}
BENCHMARK(BM_WorstCaseEntries);

// The floor: one pass of memchr over the window for a byte it never holds.
void BM_Memchr(benchmark::State& state) {
  std::memset(loxa::ImageWindow, 0x90, loxa::WindowCapacity);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(loxa::ImageWindow, 0x12, loxa::WindowCapacity));
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_Memchr);

}  // namespace

BENCHMARK_MAIN();
