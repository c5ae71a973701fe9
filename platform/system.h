#pragma once

// The system calls that the platform layer makes, gathered in one table: on
// descriptors, on the terminal and on the process's signals. The platform
// layer makes no call to the system but through it; a test may point an entry
// at a stand-in that fails on demand, to reach failures a real system rarely
// gives.
//
// Those marked "signal-safe" are called from signal handlers too, and must
// stay async-signal-safe in any stand-in.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

namespace loxa {

struct SystemCalls {
  // Descriptors.
  int (*open)(const char* path, int flags);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);  // signal-safe
  int (*close)(int fd);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* status);
  int (*descriptorFlags)(int fd);  // fcntl(fd, F_GETFD)
  int (*isatty)(int fd);
  int (*poll)(pollfd* fds, nfds_t count, int milliseconds);

  // The terminal.
  int (*tcgetattr)(int fd, termios* settings);                  // signal-safe
  int (*tcsetattr)(int fd, int when, const termios* settings);  // signal-safe
  int (*windowSize)(int fd, winsize* size);                     // ioctl(fd, TIOCGWINSZ)
  pid_t (*tcgetpgrp)(int fd);                                   // signal-safe
  pid_t (*getpgrp)();                                           // signal-safe
  int (*tcflush)(int fd, int queue);                            // signal-safe
  pid_t (*getppid)();
  pid_t (*getpgid)(pid_t pid);
  pid_t (*getsid)(pid_t pid);

  // Signals and the end of the process.
  int (*sigaction)(int sig, const struct sigaction* action,
                   struct sigaction* previous);                          // signal-safe
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* previous);  // signal-safe
  int (*raise)(int sig);                                                 // signal-safe
  int (*kill)(pid_t pid, int sig);
  void (*exit)(int status);  // _exit: no handlers, no flush; signal-safe
};

// The table in use; initially the real calls.
extern SystemCalls Sys;

// The real calls, for a test to put back what it replaced.
extern const SystemCalls RealSystemCalls;

}  // namespace loxa
