#pragma once

// What the processor the program runs on can do, for the scan's copies.

namespace loxa {

// Whether the processor and the system together run AVX2 instructions. The
// answer comes from what the system learnt at start-up where it can give
// it: asking the processor again costs a trap into the hypervisor per
// question on a virtual machine, in every run, searching or not.
bool ProcessorRunsAvx2();

}  // namespace loxa
