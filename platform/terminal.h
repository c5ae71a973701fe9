#pragma once

// The terminal behind the console, and the only owner of its state: the
// settings found at start-up, whether the console's mode is in force, and
// the signal handlers that must leave the terminal as it was found.
//
// The console's mode (no echo, not canonical, signal keys on) is put in force
// when the dialogue first reads a line and is held until the program ends,
// so that keys typed while a search writes wait in the terminal's queue,
// unechoed, for the next line to take them.
//
// A handler either gives the terminal back and goes (the break key, every
// signal that ends the program, every stop) or records what happened (a
// continue, a resize). No handler puts the console's mode in force: the main
// path does, at the next key or write, through HoldConsoleMode. The dialogue
// draws only while the program's process group is in the terminal's
// foreground; from the background it stops as the terminal would stop it
// for reading.

namespace loxa {

// Opens the process's controlling terminal for reading and writing. Returns
// the descriptor, or -1 when the process has none.
int OpenTerminal();

// Keeps the settings of the terminal on fd, to be given back on every way
// out. Returns false when they cannot be read.
bool AdoptTerminal(int fd);

// Installs the handler of the break key (SIGINT), which gives the terminal
// back, writes "^C" and a line end on consoleFd and ends with status 255,
// and makes a closed pipe a failed write rather than a signal. The handlers
// of the other signals are installed when they are first needed. A signal
// that came in ignored stays ignored.
void InstallSignalHandlers(int consoleFd);

// The terminal's width in columns; 80 when it cannot be learnt.
int TerminalWidth(int fd);

// Waits, stopped, until the program's process group is in the terminal's
// foreground, as the terminal stops a reader in the background. Returns at
// once when there is no terminal, when SIGTTOU came in ignored, or when the
// system does not stop the program (an orphaned process group).
void WaitForForeground();

// Puts the console's mode in force on the adopted terminal unless it is
// already, first after a stop; from then on it is wanted until the end.
// Waits for the foreground first. Returns false when the settings cannot be
// changed.
bool HoldConsoleMode();

// True once the console's mode has been asked for by HoldConsoleMode.
bool ConsoleModeWanted();

// Puts back the settings found at start-up once the console's mode has been
// in force, and wants it no more. Idempotent. Returns false when they cannot
// be changed.
bool RestoreTerminal();

// The number of times the program has been continued after a stop (or a
// stop that the system did not carry out); the screen may have changed
// meanwhile.
unsigned long Continues();

// Whether a stop gives the terminal to a shell, which writes on it before
// the program is continued: the program's parent leads another process
// group of the same session. Known once the console's mode has been asked
// for; false before.
bool StopsReachAShell();

// True once after the terminal's size changed.
bool TakeResized();

// Without a controlling terminal, notes that the lines come from fd, a
// terminal all the same, so that its hang-up counts as the terminal's.
void WatchInputTerminal(int fd);

// When the terminal (or the one watched for input) has hung up, ends the
// program as SIGHUP does, unless SIGHUP came in ignored. Returns otherwise.
void EndIfHungUp();

}  // namespace loxa
