#pragma once

// The system calls that the platform layer makes on descriptors, gathered in one
// table. The program always goes through it; a test may point an entry at a
// stand-in that fails on demand, to reach failures a real system rarely gives.

#include <sys/stat.h>
#include <sys/types.h>

namespace loxa {

struct SystemCalls {
  int (*open)(const char* path, int flags);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  int (*close)(int fd);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* status);
};

// The table in use; initially the real calls.
extern SystemCalls Sys;

// The real calls, for a test to put back what it replaced.
extern const SystemCalls RealSystemCalls;

}  // namespace loxa
