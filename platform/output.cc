/*
 * Gathers text in the caller's buffer and drains it in order to the descriptor through Sys;
 * nothing here clears failed once it is set.
 */
#include "platform/output.h"

#include <cerrno>
#include <cstring>

#include "platform/system.h"

namespace loxa {

bool FlushChannel(OutputChannel& channel) {
  if (channel.failed) return false;
  std::size_t done = 0;
  while (done < channel.used) {
    const ssize_t n = Sys.write(channel.fd, channel.buffer + done, channel.used - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since a write that makes no progress would loop forever.
    if (n <= 0) {
      channel.failed = true;
      channel.used = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  channel.used = 0;
  return true;
}

bool PutTextFlushing(OutputChannel& channel, std::string_view text) {
  while (!text.empty()) {
    // With capacity 8, used 6 and five bytes of text, two are copied, the buffer is flushed and
    // three stay buffered.
    if (channel.used == channel.capacity && !FlushChannel(channel)) return false;
    const std::size_t room = channel.capacity - channel.used;
    const std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(channel.buffer + channel.used, text.data(), n);
    channel.used += n;
    text.remove_prefix(n);
  }
  return !channel.failed;
}

}  // namespace loxa
