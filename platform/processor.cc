#include "platform/processor.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define LOXA_SYSTEM_KNOWS_FEATURES 1
#endif

namespace loxa {

bool ProcessorRunsAvx2() {
#if defined(LOXA_SYSTEM_KNOWS_FEATURES)
  // Active: the processor has it and the system saves its registers.
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace loxa
