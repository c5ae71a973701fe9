#include "platform/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/channels.h"
#include "platform/system.h"

namespace loxa {

void Fatal(ErrorCode code, const Where& where) {
  const int fd = AbandonChannels() ? STDOUT_FILENO : STDERR_FILENO;
  const std::string_view routine = *where.routine ? where.routine : "unknown";
  char report[128];
  const int length =
      std::snprintf(report, sizeof report, "Runtime error %03d at %.*s.\r\n",
                    static_cast<int>(code), static_cast<int>(routine.size()), routine.data());
  // The last thing the program does; a failure here has nowhere to be told.
  std::size_t done = 0;
  while (length > 0 && done < static_cast<std::size_t>(length)) {
    const ssize_t n = Sys.write(fd, report + done, static_cast<std::size_t>(length) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  Sys.exit(static_cast<int>(code));
  std::_Exit(static_cast<int>(code));  // should a stand-in for _exit return
}

}  // namespace loxa
