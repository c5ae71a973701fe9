#pragma once

// A buffered output channel on a descriptor. Text is gathered in a fixed buffer
// and written out when the buffer is full or on request; partial writes and
// interrupted calls are completed.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace loxa {

struct OutputChannel {
  int fd = -1;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
  bool failed = false;  // a write to fd has failed; nothing more is written
};

// Writes out everything buffered. On failure marks the channel failed, drops
// the buffered text and returns false.
bool FlushChannel(OutputChannel& channel);

// Appends text that does not fit in what is left of the buffer.
bool PutTextFlushing(OutputChannel& channel, std::string_view text);

// Appends text, flushing whenever the buffer fills. Returns false when a flush
// failed; the channel is then failed.
inline bool PutText(OutputChannel& channel, std::string_view text) {
  if (text.size() > channel.capacity - channel.used || channel.failed)
    return PutTextFlushing(channel, text);
  std::memcpy(channel.buffer + channel.used, text.data(), text.size());
  channel.used += text.size();
  return true;
}

}  // namespace loxa
