#include "platform/console.h"

#include <cerrno>
#include <cstdio>

#include "platform/system.h"

namespace loxa {

namespace {

bool IsPrintable(unsigned char key) { return key >= 0x20 && key < 0x7F; }

// Moves the tracked column for one byte written; true when the byte filled
// the row's last column.
bool Advance(Console& console, unsigned char byte) {
  switch (byte) {
    case '\r':
      console.column = 0;
      return false;
    case '\n':
      return false;
    case '\b':
      if (console.column > 0) --console.column;
      return false;
    case '\t': {
      const int stop = (console.column / 8 + 1) * 8;  // a tab never wraps
      console.column = stop < console.width - 1 ? stop : console.width - 1;
      return false;
    }
    default:
      // Other control characters move nothing, nor do the continuation bytes
      // of a UTF-8 character.
      if (byte < 0x20 || byte == 0x7F || (byte & 0xC0) == 0x80) return false;
      return ++console.column >= console.width;
  }
}

// Removes the last echoed character from the screen.
bool EraseOne(Console& console) {
  if (console.column > 0) {
    --console.column;
    return PutText(console.out, "\b \b");
  }
  // The character filled the row above, and the cursor wrapped past it:
  // go up to the last column, blank it, and stay there.
  char sequence[40];
  const int n = std::snprintf(sequence, sizeof sequence, "\x1b[A\x1b[%dG \x1b[%dG", console.width,
                              console.width);
  console.column = console.width - 1;
  return PutText(console.out, std::string_view(sequence, static_cast<std::size_t>(n)));
}

// The next key, reading more from the terminal when none is waiting.
unsigned char NextKey(Console& console, const Where& where) {
  while (console.keyStart == console.keyEnd) {
    if (!FlushChannel(console.out)) Fatal(ErrorCode::Write, where);
    const ssize_t n = Sys.read(console.inFd, console.keys, sizeof console.keys);
    if (n < 0 && errno == EINTR) continue;
    // A terminal never ends its input; nothing read means it has gone away.
    if (n <= 0) Fatal(ErrorCode::Read, where);
    console.keyStart = 0;
    console.keyEnd = static_cast<std::size_t>(n);
  }
  return static_cast<unsigned char>(console.keys[console.keyStart++]);
}

// Passes over the rest of an escape sequence whose ESC has been read: a
// control sequence (ESC [ parameters final), a single shift (ESC O key), or
// ESC and one key.
void SkipEscape(Console& console, const Where& where) {
  const unsigned char kind = NextKey(console, where);
  if (kind == '[') {
    unsigned char key;
    do key = NextKey(console, where);
    while (key >= 0x20 && key < 0x40);
  } else if (kind == 'O') {
    NextKey(console, where);
  }
}

}  // namespace

bool ConsoleWrite(Console& console, std::string_view text) {
  for (const char c : text) {
    if (!PutByte(console.out, c)) return false;
    if (Advance(console, static_cast<unsigned char>(c))) {
      if (!PutText(console.out, "\r\n")) return false;
      console.column = 0;
    }
  }
  return true;
}

void EditConsoleLine(Console& console, const Where& where) {
  console.length = 0;
  for (;;) {
    const unsigned char key = NextKey(console, where);
    bool written = true;
    if (key == '\r' || key == '\n') {
      if (!ConsoleWrite(console, "\r\n") || !FlushChannel(console.out))
        Fatal(ErrorCode::Write, where);
      return;
    }
    if (key == 0x7F || key == '\b') {
      if (console.length > 0) {
        --console.length;
        written = EraseOne(console);
      }
    } else if (key == 0x1B) {
      SkipEscape(console, where);
    } else if (IsPrintable(key) && console.length < kConsoleLineCapacity) {
      console.line[console.length++] = static_cast<char>(key);
      const char echo = static_cast<char>(key);
      written = ConsoleWrite(console, std::string_view(&echo, 1));
    }
    if (!written) Fatal(ErrorCode::Write, where);
  }
}

}  // namespace loxa
