#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system.h"

namespace loxa {

namespace {

// ---- State ---------------------------------------------------------------

// Written by the main path before any handler that reads it is installed,
// and never again: the terminal, and its settings as found and as the
// console wants them.
int terminalFd = -1;
int breakFd = 2;
termios savedSettings;
termios consoleSettings;

// Raised by the main path before it first changes the settings, never
// lowered: from then on a handler gives the saved settings back, whether or
// not the console's mode is in force at that moment. Giving them back twice
// does no harm, so no handler needs to know more.
volatile sig_atomic_t touched = 0;

// Counted up by the handlers; only read by the main path.
volatile sig_atomic_t continues = 0;
volatile sig_atomic_t resized = 0;

// The main path's own view, which no handler touches: whether the console's
// mode is wanted, and the count of continues when it was last put in force
// (a continue since then means that a stop gave the settings back).
bool wanted = false;
bool inForce = false;
sig_atomic_t appliedAt = 0;
bool stopsFromBackgroundIgnored = false;  // SIGTTOU came in ignored
int inputTerminalFd = -1;                 // lines come from this terminal, not the controlling one

// Whether a shell with job control waits for the program to stop: its
// parent leads another process group of the same session. Otherwise the
// system discards a stop from the terminal and the program goes on.
// Written by the main path before the handler that reads it is installed.
volatile sig_atomic_t stopsReachAShell = 0;

void DeriveConsoleSettings() {
  consoleSettings = savedSettings;
  // Not canonical: every key reaches the console's own editor at once.
  // No echo: the console echoes what it takes, when it takes it. No IEXTEN:
  // Ctrl-V and Ctrl-O are plain keys. ISIG on, whatever was inherited, so
  // that Ctrl-C, Ctrl-Z and Ctrl-\ raise their signals. NOFLSH: the
  // terminal would otherwise throw away, at Ctrl-Z, the part of a listing
  // that it had not yet shown; the handlers discard what the key should
  // discard themselves (DiscardAsTheKeyWould).
  consoleSettings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  consoleSettings.c_lflag |= ISIG | NOFLSH;
  // The console always has its break key: Ctrl-C, where none was defined.
  if (consoleSettings.c_cc[VINTR] == _POSIX_VDISABLE) consoleSettings.c_cc[VINTR] = '\x03';
  // Keys as typed, whatever was inherited: Enter reaches the editor (IGNCR
  // would drop its CR) and bytes keep their eighth bit (ISTRIP). The bytes
  // written reach the screen unchanged: the console writes its own CR LF.
  consoleSettings.c_iflag &= static_cast<tcflag_t>(~(IGNCR | ISTRIP));
  consoleSettings.c_oflag &= static_cast<tcflag_t>(~OPOST);
  consoleSettings.c_cc[VMIN] = 1;
  consoleSettings.c_cc[VTIME] = 0;
}

// ---- Signal handlers -------------------------------------------------------
//
// The handlers call only these async-signal-safe functions: tcgetattr,
// tcsetattr, tcflush, tcgetpgrp, getpgrp, write, sigaction, sigprocmask,
// sigemptyset, sigaddset, raise and _exit, each but the set operations
// through the table of system calls. Each keeps errno as it found it, or
// never returns.

// True unless another process group (a shell) has the terminal, whose
// settings are then the shell's own and must not be touched.
bool InForeground() {
  const pid_t foreground = Sys.tcgetpgrp(terminalFd);
  return foreground < 0 || foreground == Sys.getpgrp();
}

// Puts back the settings found at start-up, once they have been changed and
// while the program is in the foreground.
void GiveBack() {
  if (!touched || !InForeground()) return;
  for (int tries = 0; tries < 8; ++tries)
    if (Sys.tcsetattr(terminalFd, TCSANOW, &savedSettings) == 0 || errno != EINTR) return;
}

// Whether the signal was raised by a key typed on the terminal.
bool FromKey(const siginfo_t* info) {
  return terminalFd >= 0 && info && info->si_code == SI_KERNEL;
}

// What the terminal discards at a signal key (Ctrl-C, Ctrl-\ or Ctrl-Z)
// when NOFLSH is off, once the console's mode, which sets it, has been in
// force: the keys typed ahead, which must not reach the shell, and for a key
// that ends the program what it had not yet shown, so that the listing stops
// at once.
void DiscardAsTheKeyWould(int sig, const siginfo_t* info) {
  if (!touched || !FromKey(info) || !InForeground()) return;
  if (sig == SIGTSTP) {
    // Kept when the program goes on at once: no shell would read them, and
    // the keys typed just after the suspend key are the program's too.
    if (stopsReachAShell) Sys.tcflush(terminalFd, TCIFLUSH);
  } else if (sig == SIGINT || sig == SIGQUIT) {
    Sys.tcflush(terminalFd, TCIOFLUSH);
  }
}

// Raises the signal with its default action in force and unblocked, so that
// it acts at once: it ends the program, or stops it and returns once
// continued.
void RaiseByDefault(int sig) {
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  Sys.sigaction(sig, &byDefault, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  Sys.sigprocmask(SIG_UNBLOCK, &set, nullptr);
  Sys.raise(sig);
}

// Ends the program by the signal's default action, which the handler has
// already restored (or the caller sets).
[[noreturn]] void EndBy(int sig) {
  RaiseByDefault(sig);
  Sys.exit(128 + sig);  // should the signal not end it after all
  std::_Exit(128 + sig);
}

// The break key, or SIGINT sent otherwise: the terminal as it was, "^C" and
// a line end, exit status 255. When the terminal echoed the key itself (its
// settings echo control characters at this moment), only the line end is
// missing.
void OnBreak(int, siginfo_t* info, void*) {
  termios now;
  const bool echoed = FromKey(info) && Sys.tcgetattr(terminalFd, &now) == 0 &&
                      (now.c_lflag & ECHO) && (now.c_lflag & ECHOCTL);
  DiscardAsTheKeyWould(SIGINT, info);
  GiveBack();
  static const char kBreak[] = "^C\r\n";
  const char* text = echoed ? kBreak + 2 : kBreak;
  const size_t length = echoed ? 2 : 4;
  const ssize_t ignored = Sys.write(breakFd, text, length);
  (void)ignored;
  Sys.exit(255);
}

// A signal that ends the process: the terminal as it was, then the signal's
// own action. The handler was installed to run once and unblocked, so the
// signal raised again acts at once; a fault raised again by the same
// instruction does too.
void OnEnd(int sig, siginfo_t* info, void*) {
  DiscardAsTheKeyWould(sig, info);
  GiveBack();
  Sys.raise(sig);
}

struct sigaction stopAction;  // OnStop's own, to install again after a stop

// Every stop that can be caught (the suspend key, SIGTSTP, SIGTTIN and
// SIGTTOU, from the terminal or sent): the terminal as it was while the
// program is stopped, then the stop itself. Once continued, or when the
// system discarded the stop (an orphaned process group), it records a
// continue, so that the main path puts the console's mode back.
void OnStop(int sig, siginfo_t* info, void*) {
  const int savedErrno = errno;
  DiscardAsTheKeyWould(sig, info);
  GiveBack();
  RaiseByDefault(sig);
  // Continued here, after OnContinue, or at once.
  Sys.sigaction(sig, &stopAction, nullptr);
  continues = continues + 1;
  errno = savedErrno;
}

// After any stop, caught or not (SIGSTOP): recorded only.
void OnContinue(int) { continues = continues + 1; }

void OnResize(int) { resized = 1; }

// ---- Installing them ---------------------------------------------------------

// Installs the handler unless the signal came in ignored, as under nohup or
// for a job started in the background: that choice is the caller's to keep.
// Returns false when it came in ignored.
bool CatchUnlessIgnored(int sig, const struct sigaction& action) {
  struct sigaction previous = {};
  if (Sys.sigaction(sig, nullptr, &previous) != 0) return true;  // not a signal here
  if (previous.sa_handler == SIG_IGN) return false;
  Sys.sigaction(sig, &action, nullptr);
  return true;
}

// Whether the signal's default action ends the process, for every signal
// other than the break key and a closed pipe (which have their own
// handling) and those that cannot be caught: all of them but the stops,
// SIGCONT and the three that are ignored by default.
bool EndsByDefault(int sig) {
  switch (sig) {
    case SIGINT:
    case SIGPIPE:
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

// The handlers that give the terminal back and record continues and
// resizes, installed when first needed: until the console's mode is first
// put in force there is nothing to give back, and a single search, which
// never changes the terminal, spends no calls on them.
void InstallTerminalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;

  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = OnEnd;
  action.sa_flags = static_cast<int>(SA_SIGINFO | SA_RESETHAND | SA_NODEFER);
  // Every signal the system has, real-time ones included, up to NSIG.
  for (int sig = 1; sig < NSIG; ++sig)
    if (EndsByDefault(sig)) CatchUnlessIgnored(sig, action);

  const pid_t parent = Sys.getppid();
  stopsReachAShell = Sys.getpgid(parent) != Sys.getpgrp() && Sys.getsid(parent) == Sys.getsid(0);

  // No SA_RESTART, here and below: a key read that a stop, a continue or a
  // resize interrupted returns, so that the console draws its line again at
  // once. Every other call that can wait is retried on EINTR.
  stopAction = {};
  sigemptyset(&stopAction.sa_mask);
  stopAction.sa_sigaction = OnStop;
  stopAction.sa_flags = SA_SIGINFO;
  CatchUnlessIgnored(SIGTSTP, stopAction);
  CatchUnlessIgnored(SIGTTIN, stopAction);
  stopsFromBackgroundIgnored = !CatchUnlessIgnored(SIGTTOU, stopAction);

  action.sa_flags = 0;
  action.sa_handler = OnContinue;
  CatchUnlessIgnored(SIGCONT, action);

  action.sa_handler = OnResize;
  CatchUnlessIgnored(SIGWINCH, action);
}

}  // namespace

int OpenTerminal() {
  for (;;) {
    const int fd = Sys.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool AdoptTerminal(int fd) {
  if (Sys.tcgetattr(fd, &savedSettings) != 0) return false;
  terminalFd = fd;
  DeriveConsoleSettings();
  wanted = inForce = false;
  return true;
}

void InstallSignalHandlers(int consoleFd) {
  breakFd = consoleFd;
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);

  action.sa_handler = SIG_IGN;
  Sys.sigaction(SIGPIPE, &action, nullptr);

  action.sa_sigaction = OnBreak;
  action.sa_flags = SA_SIGINFO;
  CatchUnlessIgnored(SIGINT, action);
}

int TerminalWidth(int fd) {
  winsize size = {};
  if (fd >= 0 && Sys.windowSize(fd, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void WaitForForeground() {
  if (terminalFd < 0) return;
  while (!InForeground()) {
    // The stop comes through OnStop, which counts the continue.
    InstallTerminalHandlers();
    if (stopsFromBackgroundIgnored) return;
    const sig_atomic_t before = continues;
    Sys.kill(0, SIGTTOU);
    if (continues == before) return;  // not stopped: go on as the system lets it
  }
}

bool HoldConsoleMode() {
  if (terminalFd < 0) return true;
  wanted = true;
  if (inForce && appliedAt == continues) return true;
  InstallTerminalHandlers();
  WaitForForeground();
  touched = 1;
  for (;;) {
    // Read before the change: a stop in between counts as later, so that
    // the mode is put back once more.
    const sig_atomic_t at = continues;
    if (Sys.tcsetattr(terminalFd, TCSANOW, &consoleSettings) == 0) {
      appliedAt = at;
      inForce = true;
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool ConsoleModeWanted() { return wanted; }

bool RestoreTerminal() {
  wanted = inForce = false;
  if (!touched) return true;
  for (;;) {
    if (Sys.tcsetattr(terminalFd, TCSANOW, &savedSettings) == 0) return true;
    if (errno != EINTR) return false;
  }
}

unsigned long Continues() { return static_cast<unsigned long>(continues); }

bool StopsReachAShell() { return stopsReachAShell; }

bool TakeResized() {
  if (!resized) return false;
  resized = 0;
  return true;
}

void WatchInputTerminal(int fd) { inputTerminalFd = fd; }

void EndIfHungUp() {
  const int fd = terminalFd >= 0 ? terminalFd : inputTerminalFd;
  if (fd < 0) return;
  pollfd hangUp = {fd, 0, 0};  // a hang-up is always reported
  if (Sys.poll(&hangUp, 1, 0) != 1 || !(hangUp.revents & POLLHUP)) return;
  struct sigaction action = {};
  if (Sys.sigaction(SIGHUP, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return;
  GiveBack();
  EndBy(SIGHUP);
}

}  // namespace loxa
