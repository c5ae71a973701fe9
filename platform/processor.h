#pragma once

// What the processor the program runs on can do, for the scan's copies.

namespace loxa {

// Whether the processor and the system together run AVX2 instructions.
// Asked only when a search first needs to know: each question to the
// processor costs a trap into the hypervisor on a virtual machine, which a
// run that searches nothing should not pay.
bool ProcessorRunsAvx2();

}  // namespace loxa
