#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>

#include <cerrno>

#include "platform/system.h"

namespace loxa {

namespace {

// State shared with the signal handlers. The settings are written before any
// handler that reads them can run; the flags are sig_atomic_t.
int terminalFd = -1;
int breakFd = 2;
termios savedSettings;                  // as found at start-up
termios consoleSettings;                // the console's own mode
volatile sig_atomic_t consoleMode = 0;  // the console's mode is wanted
volatile sig_atomic_t applied = 0;      // and is in force on the terminal
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;

void DeriveConsoleSettings() {
  consoleSettings = savedSettings;
  // Not canonical: every key reaches the console's own editor at once.
  // No echo: the console echoes what it takes, when it takes it. No IEXTEN:
  // Ctrl-V and Ctrl-O are plain keys. ISIG stays, so that Ctrl-C, Ctrl-Z and
  // Ctrl-\ still raise their signals.
  consoleSettings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  consoleSettings.c_cc[VMIN] = 1;
  consoleSettings.c_cc[VTIME] = 0;
}

// Everything the handlers below call is async-signal-safe: tcsetattr,
// tcgetpgrp, getpgrp, write, sigaction, sigprocmask, raise and _exit, each
// through the table of system calls.

// Puts back the settings found at start-up when the console's are in force.
// The flag is lowered after the change, so that a signal in between puts
// them back as well rather than missing them. Returns false when they could
// not be changed.
bool PutSavedSettingsBack() {
  if (!applied) return true;
  const bool restored = Sys.tcsetattr(terminalFd, TCSANOW, &savedSettings) == 0;
  applied = 0;
  return restored;
}

// The break key, or SIGINT sent otherwise: "^C" and a line end, the terminal
// as it was, exit status 255. Only outside the console's mode can the
// terminal have echoed the key itself; then only the line end is missing.
void OnBreak(int, siginfo_t* info, void*) {
  const bool echoed = !applied && terminalFd >= 0 && info && info->si_code == SI_KERNEL &&
                      (savedSettings.c_lflag & ECHO) && (savedSettings.c_lflag & ECHOCTL);
  PutSavedSettingsBack();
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
void OnEnd(int sig) {
  PutSavedSettingsBack();
  Sys.raise(sig);
}

void InstallSuspendHandler();

// The suspend key: the terminal as it was while the program is stopped.
void OnSuspend(int) {
  const int savedErrno = errno;
  PutSavedSettingsBack();
  struct sigaction stop = {};
  stop.sa_handler = SIG_DFL;
  Sys.sigaction(SIGTSTP, &stop, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  Sys.sigprocmask(SIG_UNBLOCK, &set, nullptr);
  Sys.raise(SIGTSTP);
  // Continued here, after OnContinue.
  InstallSuspendHandler();
  errno = savedErrno;
}

// After any stop, caught or not: the console's mode again, once the program
// is in the foreground (a change from the background would stop it again);
// from the background, the next line read puts it back.
void OnContinue(int) {
  const int savedErrno = errno;
  if (consoleMode) {
    if (Sys.tcgetpgrp(terminalFd) == Sys.getpgrp()) {
      applied = Sys.tcsetattr(terminalFd, TCSANOW, &consoleSettings) == 0;
    } else {
      applied = 0;  // the shell has the terminal, in its own settings
    }
  }
  continued = 1;
  errno = savedErrno;
}

void OnResize(int) { resized = 1; }

// Installs the handler unless the signal came in ignored, as under nohup or
// for a job started in the background: that choice is the caller's to keep.
void CatchUnlessIgnored(int sig, const struct sigaction& action) {
  struct sigaction previous = {};
  if (Sys.sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  Sys.sigaction(sig, &action, nullptr);
}

void InstallSuspendHandler() {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a key read that the stop interrupted returns, so that the
  // console redraws its row before it waits again.
  action.sa_handler = OnSuspend;
  Sys.sigaction(SIGTSTP, &action, nullptr);
}

// The signals whose default action ends the process, other than the break
// key: those sent by users and the system, and the faults.
constexpr int kEndingSignals[] = {
    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
    SIGXFSZ, SIGPOLL, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGTRAP, SIGSYS,
};

}  // namespace

int OpenTerminal() { return Sys.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

bool AdoptTerminal(int fd) {
  if (Sys.tcgetattr(fd, &savedSettings) != 0) return false;
  terminalFd = fd;
  DeriveConsoleSettings();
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

namespace {

// The handlers that give the terminal back, installed when the console's
// mode is first put in force: until then there is nothing to give back, and
// a single search, which never changes the terminal, spends no calls on them.
void InstallTerminalHandlers() {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnEnd;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  for (const int sig : kEndingSignals) CatchUnlessIgnored(sig, action);

  struct sigaction suspend = {};
  if (Sys.sigaction(SIGTSTP, nullptr, &suspend) == 0 && suspend.sa_handler != SIG_IGN)
    InstallSuspendHandler();

  action.sa_flags = 0;  // no SA_RESTART, as for the stop
  action.sa_handler = OnContinue;
  CatchUnlessIgnored(SIGCONT, action);

  action.sa_flags = SA_RESTART;  // the width is read again at the next write or key
  action.sa_handler = OnResize;
  CatchUnlessIgnored(SIGWINCH, action);
}

}  // namespace

int TerminalWidth(int fd) {
  winsize size = {};
  if (fd >= 0 && Sys.windowSize(fd, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The flags are raised before the change, so that a signal in between
// restores the settings rather than missing them.
bool EnterConsoleMode() {
  if (applied) return true;
  static bool handlersInstalled = false;
  if (!handlersInstalled) {
    InstallTerminalHandlers();
    handlersInstalled = true;
  }
  consoleMode = 1;
  applied = 1;
  if (Sys.tcsetattr(terminalFd, TCSANOW, &consoleSettings) == 0) return true;
  applied = 0;
  consoleMode = 0;
  return false;
}

bool RestoreTerminal() {
  consoleMode = 0;  // nor wanted again after a stop
  return PutSavedSettingsBack();
}

bool TakeContinued() {
  if (!continued) return false;
  continued = 0;
  return true;
}

bool TakeResized() {
  if (!resized) return false;
  resized = 0;
  return true;
}

}  // namespace loxa
