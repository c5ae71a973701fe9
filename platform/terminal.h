#pragma once

// The terminal behind the console: opening it, its width, the mode used while
// a line is typed, and the signals that must leave it as it was found.
//
// Outside line input the terminal keeps the settings it had at start-up. While
// a line is read it is non-canonical without echo (the console echoes and edits
// itself), with signals still raised by the interrupt and suspend keys.

namespace loxa {

// Opens the process's controlling terminal for reading and writing. Returns
// the descriptor, or -1 when the process has none.
int OpenTerminal();

// Keeps the settings of the terminal on fd, to be restored after every line
// input and on every way out. Returns false when they cannot be read.
bool AdoptTerminal(int fd);

// Installs the handlers of the break key (SIGINT), of SIGTERM and SIGHUP and,
// with a terminal adopted, of the suspend key (SIGTSTP). consoleFd is where
// the break key's "^C" is written. Also makes a closed pipe a failed write
// rather than a signal.
void InstallSignalHandlers(int consoleFd);

// The terminal's width in columns; 80 when it cannot be learnt.
int TerminalWidth(int fd);

// Switches the adopted terminal to line input mode and back. Return false
// when the settings cannot be changed.
bool EnterLineMode();
bool LeaveLineMode();

// Puts back the settings found at start-up if line input mode is in force.
// Safe to call on any way out.
void RestoreTerminal();

}  // namespace loxa
