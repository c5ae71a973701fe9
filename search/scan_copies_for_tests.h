#pragma once

// For tests: the copies of the block search to run a test on.

#include <vector>

#include "search/block_search.h"

namespace loxa {

// The copies of the block search that this build holds and this processor
// runs.
inline std::vector<ScanCopy> RunnableCopies() {
  std::vector<ScanCopy> copies = {ScanCopy::Portable};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && SelectScanCopy(ScanCopy::Avx2))
    copies.push_back(ScanCopy::Avx2);
#endif
  return copies;
}

}  // namespace loxa
