#pragma once

// The program's text channels, the console and the standard streams, and
// which of them are the current input and output. Everything the program
// writes or reads as text goes through here. Output is buffered in a fixed
// buffer per channel and written out before the program waits for input and
// at the end.
//
// Every failure is fatal (fatal.h), and this is the one place below the
// driver and the search that says so: the console, the terminal and the
// buffered streams only return it. `where` names the calling routine. A
// failure because the terminal has hung up ends the program as SIGHUP does,
// unless SIGHUP came in ignored.

#include <cstddef>
#include <string_view>

#include "platform/fatal.h"
#include "platform/output.h"

namespace loxa {

// Attaches the console: the controlling terminal when the process has one,
// else standard error for output and standard input for input. A standard
// stream that the process was started without is first held by /dev/null.
// Installs the signal handling, sets what a fatal error abandons, and makes
// the console the current input and output.
void StartConsole(const Where& where = Where::current());

// Attaches the channels to given descriptors instead, as a test needs them:
// the console writes to consoleOut and edits lines on terminalFd, or reads
// them from standardIn when terminalFd is -1. Makes the console current.
void AttachChannels(int consoleOut, int terminalFd, int standardIn, int standardOut);

// Makes standard input the current input, then standard output the current
// output, for the rest of the run. The console's pending output is written
// first, so that it comes before anything written afterwards.
void SwitchToStandardStreams(const Where& where = Where::current());

// Writes the program's own text on the current output, without a line end.
// On the console CR and LF move the cursor and any other control character
// is made visible, as WriteName makes it.
void Write(std::string_view text, const Where& where = Where::current());

// Writes text that comes from outside the program (a file name, an
// argument) on the current output: byte for byte on standard output; on the
// console with every control character made visible, so that it cannot send
// control sequences to the terminal.
void WriteName(std::string_view name, const Where& where = Where::current());

// Room for `size` bytes (at most kMostReserved) at the end of the current output, for the
// caller to fill and then hand over with CommitOutput(size): the place where
// they will be written out, on standard output, so that they are stored only
// once. Nothing else may be written in between.
inline constexpr std::size_t kMostReserved = 2048;
char* ReserveOutput(std::size_t size, const Where& where = Where::current());
void CommitOutput(std::size_t size, const Where& where = Where::current());

// Writes a line end, CR LF, on the current output.
void WriteLineEnd(const Where& where = Where::current());

// Copies up to max characters of the current line of the current input into
// dest and returns their count; the rest of the line stays unread. On the
// console the next line is typed first when none is pending. At the end of
// standard input, returns 0 at once.
std::size_t ReadText(char* dest, std::size_t max, const Where& where = Where::current());

// Discards the rest of the current line of the current input, its line end
// included; on the console a line is typed first when none is pending.
void SkipRestOfLine(const Where& where = Where::current());

// Writes out what is pending on every channel.
void FlushOutput(const Where& where = Where::current());

// The normal end: writes out what is pending, gives the terminal back its
// settings, and closes it and, when it was used, standard output.
void FinishChannels(const Where& where = Where::current());

// ---- The inline part of ReserveOutput and CommitOutput ----

namespace detail {
// Standard output while it is the current output; null on the console.
extern OutputChannel* directOutput;
char* ReserveSlowly(std::size_t size, const Where& where);
void CommitToConsole(std::size_t size, const Where& where);
}  // namespace detail

inline char* ReserveOutput(std::size_t size, const Where& where) {
  OutputChannel* out = detail::directOutput;
  if (out && out->capacity - out->used >= size) return out->buffer + out->used;
  return detail::ReserveSlowly(size, where);
}

inline void CommitOutput(std::size_t size, const Where& where) {
  if (OutputChannel* out = detail::directOutput) {
    out->used += size;
  } else {
    detail::CommitToConsole(size, where);
  }
}

}  // namespace loxa
