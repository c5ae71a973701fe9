#include "platform/system.h"

#include <fcntl.h>
#include <unistd.h>

namespace loxa {

namespace {
int OpenFile(const char* path, int flags) { return ::open(path, flags); }
}  // namespace

const SystemCalls RealSystemCalls = {OpenFile, ::read, ::write, ::close, ::lseek, ::fstat};

SystemCalls Sys = RealSystemCalls;

}  // namespace loxa
