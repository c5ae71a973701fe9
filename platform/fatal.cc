#include "platform/fatal.h"

#include <unistd.h>

#include <cstdio>

#include "platform/channels.h"

namespace loxa {

std::string_view RoutineName(const Where& where) {
  // The bare name as a rule; a signature like "void loxa::ScanWindow(uint16_t)"
  // is cut down to it.
  std::string_view name = where.function_name();
  name = name.substr(0, name.find('('));
  const std::size_t start = name.find_last_of(" :");
  if (start != std::string_view::npos) name.remove_prefix(start + 1);
  return name.empty() ? std::string_view("unknown") : name;
}

void Fatal(ErrorCode code, const Where& where) {
  const int fd = AbandonChannels() ? STDOUT_FILENO : STDERR_FILENO;
  const std::string_view routine = RoutineName(where);
  char report[128];
  const int length =
      std::snprintf(report, sizeof report, "Runtime error %03d at %.*s.\r\n",
                    static_cast<int>(code), static_cast<int>(routine.size()), routine.data());
  // The last thing the program does; a failure here has nowhere to be told.
  std::size_t done = 0;
  while (length > 0 && done < static_cast<std::size_t>(length)) {
    const ssize_t n = write(fd, report + done, static_cast<std::size_t>(length) - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  _exit(static_cast<int>(code));
}

}  // namespace loxa
