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

// A regular file named as an argument, of at least kSplitBytes, is searched
// in parts of kPartBytes on many threads, when the command allows it and
// the image turns out flat.
inline constexpr std::uint64_t kSplitBytes = 64 << 20;
inline constexpr std::uint64_t kPartBytes = 16 << 20;

// Searches the files. Returns the exit status: 0 when something was found
// (with -q: whatever else happened), 1 when nothing was, 2 when a file could
// not be searched or the output could not be written.
int RunCommand(const Command& command, const SharedOptions& shared);

}  // namespace loxa
