// The scan over a full window against the floor that the machine sets:
// memchr over the same bytes. Entries go to /dev/null through the program's
// own buffered output.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "platform/channels.h"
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

// Scans the whole window as it stands, for the target, once per iteration.
void ScanFullWindow(benchmark::State& state, std::uint16_t target) {
  AttachToNull();
  loxa::TargetAddress = target;
  for (auto _ : state) {
    loxa::ScanWindow(static_cast<std::uint16_t>(loxa::WindowCapacity));
    loxa::FlushOutput();
  }
  Report(state);
}

// Random bytes: a reference to a given address turns up about twice per
// window, so the scan is all testing.
void BM_ScanRandom(benchmark::State& state) {
  FillRandom();
  ScanFullWindow(state, 0x1234);
}
BENCHMARK(BM_ScanRandom);

// Zeros searched for 0000: a DW entry at every position, about a megabyte
// of entries per window.
void BM_ScanWorstCase(benchmark::State& state) {
  std::memset(loxa::ImageWindow, 0, loxa::WindowCapacity);
  ScanFullWindow(state, 0);
}
BENCHMARK(BM_ScanWorstCase);

// The same number of entries formatted without being written: what the
// worst case costs before any output.
void BM_FormatEntriesOnly(benchmark::State& state) {
  char entry[16];
  for (auto _ : state) {
    for (std::size_t p = 0; p + 1 < loxa::WindowCapacity; ++p) {
      std::memcpy(entry, "  DW @ ", 7);
      const std::array<char, 4> digits = loxa::HexWord(static_cast<std::uint16_t>(p + 0x100));
      std::memcpy(entry + 7, digits.data(), 4);
      std::memset(entry + 11, ' ', 5);
      benchmark::DoNotOptimize(entry);
    }
  }
  Report(state);
}
BENCHMARK(BM_FormatEntriesOnly);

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
