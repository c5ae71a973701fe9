/*
 * Fills the table with the real functions and gives the platform layer its working copy, Sys.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <unistd.h>

namespace loxa {

namespace {
// open, fcntl and ioctl are variadic, so wrappers with fixed signatures go into the table. No mode
// is passed here, so flags must not ask for a file to be created.
int OpenFile(const char* path, int flags) { return ::open(path, flags); }
int DescriptorFlags(int fd) { return ::fcntl(fd, F_GETFD); }
int WindowSize(int fd, winsize* size) { return ::ioctl(fd, TIOCGWINSZ, size); }
}  // namespace

// Entry by entry, so that adding a call is one line.
const SystemCalls RealSystemCalls = {
    .open = OpenFile,
    .read = ::read,
    .write = ::write,
    .close = ::close,
    .lseek = ::lseek,
    .fstat = ::fstat,
    .descriptorFlags = DescriptorFlags,
    .isatty = ::isatty,
    .poll = ::poll,
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .windowSize = WindowSize,
    .tcgetpgrp = ::tcgetpgrp,
    .getpgrp = ::getpgrp,
    .tcflush = ::tcflush,
    .getppid = ::getppid,
    .getpgid = ::getpgid,
    .getsid = ::getsid,
    .sigaction = ::sigaction,
    .sigprocmask = ::sigprocmask,
    .raise = ::raise,
    .kill = ::kill,
    .exit = ::_exit,
};

// A copy, so replacing an entry leaves RealSystemCalls intact.
SystemCalls Sys = RealSystemCalls;

}  // namespace loxa
