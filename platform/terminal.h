#pragma once

// The terminal behind the console: opening it, its width, the console's own
// mode, and the signals that must leave it as it was found.
//
// The console's mode (no echo, not canonical) is put in force when the
// dialogue first reads a line and stays in force until the program ends, so
// that keys typed while a search writes wait in the terminal's queue, unechoed,
// for the next line to take them. The settings found at start-up are put back
// on every way out: the normal end, a fatal error, the break key, and every
// signal that ends or stops the program. After a stop, the console's mode is
// put back as soon as the program is continued in the foreground.

namespace loxa {

// Opens the process's controlling terminal for reading and writing. Returns
// the descriptor, or -1 when the process has none.
int OpenTerminal();

// Keeps the settings of the terminal on fd, to be restored on every way out.
// Returns false when they cannot be read.
bool AdoptTerminal(int fd);

// Installs the handler of the break key (SIGINT), which writes "^C" and a
// line end on consoleFd and ends with status 255, and makes a closed pipe a
// failed write rather than a signal. The first EnterConsoleMode installs the
// rest: the suspend key (SIGTSTP) and SIGCONT, SIGWINCH, and every other
// signal whose default action ends the process, which then still ends it,
// after the terminal is restored. A signal that came in ignored stays
// ignored.
void InstallSignalHandlers(int consoleFd);

// The terminal's width in columns; 80 when it cannot be learnt.
int TerminalWidth(int fd);

// Puts the console's mode in force on the adopted terminal, unless it is
// already. Returns false when the settings cannot be changed.
bool EnterConsoleMode();

// Puts back the settings found at start-up, when the console's mode is in
// force. Returns false when they cannot be changed. Safe on any way out.
bool RestoreTerminal();

// True once after the program was continued from a stop: the screen may
// have changed meanwhile, and the console redraws its row.
bool TakeContinued();

// True once after the terminal's size changed.
bool TakeResized();

}  // namespace loxa
