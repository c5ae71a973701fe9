#pragma once

// The console: the screen and keyboard where the banner, the usage screen and
// the dialogue appear. On a terminal it is the terminal itself; without one its
// output goes to standard error and its input comes from standard input.
//
// It behaves as a text screen of `width` columns (the terminal's, at most 80):
// a character written in the last column moves the cursor at once to the
// start of the next row, so a line end right after it leaves an empty row; a
// character too wide for what is left of a row starts the next one. The
// console counts the columns of what it writes and echoes, by the columns the
// terminal gives each character, and keeps the text of the current row, to
// draw it again after the program was stopped and continued.
//
// Control sequences it writes, and no others: CR and LF; BS to erase a
// character on the current row; ESC [ A (cursor up a row) and ESC [ n G
// (cursor to column n) to erase one that began on the row above; ESC [ K
// (erase to the end of the row) when it draws a row again.

#include <cstddef>
#include <string_view>

#include "platform/fatal.h"
#include "platform/output.h"

namespace loxa {

// The longest line the console takes, in bytes; further keys are not taken.
inline constexpr std::size_t kConsoleLineCapacity = 126;

// The widest row: the program's text screen has 80 columns.
inline constexpr int kScreenColumns = 80;

// Enough for any row the program writes: 80 columns of up to four bytes.
inline constexpr std::size_t kRowCapacity = 4 * kScreenColumns + 16;

struct Console {
  OutputChannel out;
  int inFd = -1;               // the terminal, read key by key; -1 without a terminal
  int width = kScreenColumns;  // columns of a row
  int column = 0;              // the cursor's column, 0 at the start of a row

  // The text on the current row, from its first column; not known when it
  // would not fit.
  char row[kRowCapacity];
  std::size_t rowLength = 0;
  bool rowKnown = true;

  // The line typed last, and how much of it the program has taken.
  char line[kConsoleLineCapacity];
  std::size_t length = 0;
  std::size_t taken = 0;
  bool pending = false;  // a line has been read and not yet discarded

  // While a line is typed: the row and column where its answer began.
  char prefix[kRowCapacity];
  std::size_t prefixLength = 0;
  bool prefixKnown = true;
  int prefixColumn = 0;

  // Keys read from the terminal and not yet handled (a paste may bring more
  // than one line at once).
  char keys[256];
  std::size_t keyStart = 0;
  std::size_t keyEnd = 0;
};

// The width of a row for a terminal of the given width.
inline int RowWidth(int terminalColumns) {
  return terminalColumns < kScreenColumns ? terminalColumns : kScreenColumns;
}

// Writes text at the cursor, wrapping at the last column: printable
// characters (UTF-8 or single bytes), CR and LF. Returns false when the
// output failed.
bool ConsoleWrite(Console& console, std::string_view text);

// Writes a file name so that it cannot control the terminal: a control
// character shows as ^ and its letter (ESC as ^[, DEL as ^?), a C1 control
// as ?, everything else as given. Returns false when the output failed.
bool ConsoleWriteName(Console& console, std::string_view name);

// Reads one line from the terminal into console.line, echoing and editing it:
// printable characters, ASCII or UTF-8, are kept (up to kConsoleLineCapacity
// bytes) and echoed; Backspace (DEL or BS) removes the last character;
// Enter (CR or LF) ends the line and echoes a line end; escape sequences and
// other control keys are passed over. A failed read or write, or a failed
// change of the terminal's settings, is fatal.
void EditConsoleLine(Console& console, const Where& where);

}  // namespace loxa
