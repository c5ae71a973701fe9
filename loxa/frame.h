#pragma once

// Runs a command over its files: walks the arguments, searches the files on
// a pool of threads, each with the command's worker, writes the output in
// the order of the files, shows the progress of a long run on a terminal, and
// settles the exit status.

#include "loxa/command.h"

namespace loxa {

// The threads when -j does not say: the processors available, at most this
// many, which keeps the memory of a run within bounds on a large machine.
inline constexpr unsigned kMostDefaultThreads = 16;

// Searches the files. Returns the exit status: 0 when something was found
// (with -q: whatever else happened), 1 when nothing was, 2 when a file could
// not be searched or the output could not be written.
int RunCommand(const Command& command, const SharedOptions& shared);

}  // namespace loxa
