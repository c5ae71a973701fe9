#pragma once

// The console: the screen and keyboard where the banner, the usage screen and
// the dialogue appear. On a terminal it is the terminal itself; without one its
// output goes to standard error and its input comes from standard input.
//
// Like a text screen it wraps by itself: a character written in the last
// column moves the cursor at once to the start of the next row, so a line end
// right after it leaves an empty row. The console keeps the cursor's column for
// that, counting what it writes and what it echoes.
//
// Control sequences it writes: CR, LF, BS; and, only when Backspace erases a
// character that stands at the end of the row above, ESC [ A (cursor up one
// row) and ESC [ n G (cursor to column n).

#include <cstddef>

#include "platform/fatal.h"
#include "platform/output.h"

namespace loxa {

// The longest line the console takes; further keys are not taken.
inline constexpr std::size_t kConsoleLineCapacity = 126;

struct Console {
  OutputChannel out;
  int inFd = -1;   // the terminal, read key by key; -1 without a terminal
  int width = 80;  // columns of a row
  int column = 0;  // the cursor's column, 0 at the start of a row

  // The line typed last, and how much of it the program has taken.
  char line[kConsoleLineCapacity];
  std::size_t length = 0;
  std::size_t taken = 0;
  bool pending = false;  // a line has been read and not yet discarded

  // Keys read from the terminal and not yet handled (a paste may bring more
  // than one line at once).
  char keys[256];
  std::size_t keyStart = 0;
  std::size_t keyEnd = 0;
};

// Writes text at the cursor, wrapping at the last column. Returns false when
// the output failed.
bool ConsoleWrite(Console& console, std::string_view text);

// Reads one line from the terminal into console.line, echoing and editing it:
// printable characters are kept (up to kConsoleLineCapacity) and echoed;
// Backspace (DEL or BS) removes the last one; Enter (CR or LF) ends the line
// and echoes a line end; escape sequences and other control keys are ignored.
// REQUIRES: line input mode is in force. A failed read or write is fatal.
void EditConsoleLine(Console& console, const Where& where);

}  // namespace loxa
