#include "platform/fatal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/system.h"

namespace loxa {

namespace {
AbandonHook abandonHook = nullptr;
}  // namespace

void SetFatalHook(AbandonHook abandon) { abandonHook = abandon; }

void Fatal(ErrorCode code, const Where& where) {
  const int fd = abandonHook && abandonHook() ? STDOUT_FILENO : STDERR_FILENO;
  std::string_view routine = *where.routine ? where.routine : "unknown";
  char report[128];
  // A name too long for the report is cut, so that the line end stays.
  routine = routine.substr(0, sizeof report - 32);
  const int formatted =
      std::snprintf(report, sizeof report, "Runtime error %03d at %.*s.\r\n",
                    static_cast<int>(code), static_cast<int>(routine.size()), routine.data());
  // snprintf counts what it would have needed; only what it stored is written.
  const std::size_t length =
      formatted < 0 ? 0 : std::min(static_cast<std::size_t>(formatted), sizeof report - 1);
  // The last thing the program does; a failure here has nowhere to be told.
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = Sys.write(fd, report + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  Sys.exit(static_cast<int>(code));
  std::_Exit(static_cast<int>(code));  // should a stand-in for _exit return
}

}  // namespace loxa
