#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/system.h"

namespace loxa {

namespace {
int inputFd = -1;
}  // namespace

bool OpenInputFile(const char* name, const Where& where) {
  int fd;
  // A FIFO waits in open for its writer, and a stop or a continue meanwhile
  // interrupts the wait.
  do {
    fd = Sys.open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat status;
  if (Sys.fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    // A directory opens for reading here but holds no bytes to search.
    if (Sys.close(fd) != 0) Fatal(ErrorCode::Close, where);
    return false;
  }
  inputFd = fd;
  return true;
}

std::size_t ReadInputFile(void* dest, std::size_t count, const Where& where) {
  auto* bytes = static_cast<unsigned char*>(dest);
  std::size_t done = 0;
  // One request, repeated only while the system delivers less before the end.
  while (done < count) {
    const ssize_t n = Sys.read(inputFd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fatal(ErrorCode::Read, where);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void SkipInputFile(std::size_t count, const Where& where) {
  if (Sys.lseek(inputFd, static_cast<off_t>(count), SEEK_CUR) >= 0) return;
  if (errno != ESPIPE) Fatal(ErrorCode::Seek, where);
  // A pipe or device that cannot seek: read the bytes and drop them.
  unsigned char scratch[512];
  while (count > 0) {
    const std::size_t chunk = count < sizeof scratch ? count : sizeof scratch;
    const std::size_t n = ReadInputFile(scratch, chunk, where);
    if (n < chunk) return;
    count -= n;
  }
}

void CloseInputFile(const Where& where) {
  const int fd = inputFd;
  inputFd = -1;
  if (Sys.close(fd) != 0) Fatal(ErrorCode::Close, where);
}

}  // namespace loxa
