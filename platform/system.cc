#include "platform/system.h"

#include <fcntl.h>
#include <unistd.h>

namespace loxa {

namespace {
int OpenFile(const char* path, int flags) { return ::open(path, flags); }
int DescriptorFlags(int fd) { return ::fcntl(fd, F_GETFD); }
int WindowSize(int fd, winsize* size) { return ::ioctl(fd, TIOCGWINSZ, size); }
}  // namespace

const SystemCalls RealSystemCalls = {
    OpenFile,    ::read,        ::write,     ::close,     ::lseek,    ::fstat,     DescriptorFlags,
    ::isatty,    ::poll,        ::tcgetattr, ::tcsetattr, WindowSize, ::tcgetpgrp, ::getpgrp,
    ::sigaction, ::sigprocmask, ::raise,     ::kill,      ::_exit,
};

SystemCalls Sys = RealSystemCalls;

}  // namespace loxa
