#pragma once

// The console: the screen and keyboard where the banner, the usage screen and
// the dialogue appear, and the only owner of their state. On a terminal it is
// the terminal itself, with a line editor of its own; without one its output
// goes to standard error and its lines come from standard input.
//
// It behaves as a text screen of `width` columns (the terminal's, at most 80):
// a character written in the last column moves the cursor at once to the
// start of the next row, so a line end right after it leaves an empty row; a
// character too wide for what is left of a row starts the next one. It counts
// the columns of what it writes and echoes as the terminal does, and keeps
// the row being written and the line being typed, to draw them again after
// the program was stopped and continued or the terminal resized.
//
// Characters: under a UTF-8 locale (and under C or POSIX, which say nothing
// of the terminal, so that UTF-8 is assumed) a character is a valid UTF-8
// sequence of the columns that wcwidth gives it, measured under C.UTF-8 when
// the locale is C, and one column when unknown; under any other locale
// every byte is a character of one column, 80h to 9Fh its control
// characters. Nothing that reaches the console can control the terminal: a
// control character shows as ^ and its letter (ESC as ^[, DEL as ^?), a C1
// control as ?.
//
// Control sequences it writes, and no others: CR, LF and BS; ESC [ A (cursor
// up a row), ESC [ n A (n rows up), ESC [ n G (cursor to column n), ESC [ K
// (erase to the end of the row) and ESC [ J (erase to the end of the
// screen), to erase a character that began on a row above and to draw a row
// or the line again. On a dumb terminal (TERM unset, empty or "dumb") only
// CR, LF and BS: a character is erased with BS, blank, BS on its own row,
// and anything else is drawn again on a new row.

#include <cstddef>
#include <string_view>

#include "platform/fatal.h"
#include "platform/stream_input.h"

namespace loxa {

// The longest line the console takes, in bytes; further keys are not taken.
inline constexpr std::size_t kConsoleLineCapacity = 126;

// The widest row: the program's text screen has 80 columns.
inline constexpr int kScreenColumns = 80;

// Attaches the console afresh: its output goes to outFd; its lines are typed
// on the terminal terminalFd, or read from `lines` when terminalFd is -1.
// Learns the terminal's width, whether it is dumb, and the locale's
// character set.
void AttachConsole(int outFd, int terminalFd, StreamInput* lines);

// Writes the program's own text at the cursor, wrapping at the last column:
// CR and LF move the cursor. Returns ErrorCode::None, or the failure.
ErrorCode ConsoleWrite(std::string_view text);

// Writes text that comes from outside the program (a file name, an
// argument, an answer read without a terminal) with every control
// character, CR and LF among them, made visible.
ErrorCode ConsoleWriteShown(std::string_view text);

// Copies up to max characters of the current line into dest and sets count
// to their number; the rest of the line stays. The next line is typed (or
// read) first when none is pending: on the terminal printable characters
// are kept (up to kConsoleLineCapacity bytes) and echoed, Backspace (DEL or
// BS) removes the last one, Enter (CR or LF) ends the line and echoes a line
// end, escape sequences and other control keys are passed over; nothing
// beyond the line's Enter is read.
ErrorCode ConsoleReadText(char* dest, std::size_t max, std::size_t& count);

// Discards the rest of the current line; one is typed first when none is
// pending.
ErrorCode ConsoleSkipLine();

// Writes out what is pending; in the dialogue, once the program is in the
// terminal's foreground.
ErrorCode ConsoleFlush();

// Writes out what it can, at once. Returns false when that failed.
bool ConsoleAbandon();

}  // namespace loxa
