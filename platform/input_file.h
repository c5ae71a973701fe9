#pragma once

// The input file: opened for reading only and read as bytes, never written.
// One file is open at a time. The end of the file is never a failure; any
// other failure after the open is fatal.

#include <cstddef>

#include "platform/fatal.h"

namespace loxa {

// Opens the named file. Returns false when it cannot be opened as a file:
// it does not exist, access is refused, it is a directory, or any other cause.
bool OpenInputFile(const char* name, const Where& where = Where::current());

// Reads up to count bytes at the current position into dest and returns how
// many were read: count, or fewer at the end of the file.
std::size_t ReadInputFile(void* dest, std::size_t count, const Where& where = Where::current());

// Passes over count bytes, stopping at the end of the file.
void SkipInputFile(std::size_t count, const Where& where = Where::current());

void CloseInputFile(const Where& where = Where::current());

}  // namespace loxa
