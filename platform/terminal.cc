#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace loxa {

namespace {

// State read by the signal handlers; set before they are installed or while
// they cannot run in between (a sig_atomic_t flag marks the mode).
int terminalFd = -1;
int breakFd = 2;
termios savedSettings;  // as found; restored after each line input
termios lineSettings;   // in force while a line is read
volatile sig_atomic_t inLineMode = 0;

void DeriveLineSettings() {
  lineSettings = savedSettings;
  // Non-canonical: every key reaches the console's own editor at once.
  // No echo: the console echoes what it keeps. No IEXTEN: Ctrl-V and Ctrl-O
  // are plain keys. ISIG stays, so Ctrl-C and Ctrl-Z still raise signals.
  lineSettings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  lineSettings.c_cc[VMIN] = 1;
  lineSettings.c_cc[VTIME] = 0;
}

// The break key: "^C" and a line end on the console, the terminal as it was,
// exit status 255. When the terminal is in its own mode it has echoed the key
// itself, and only the line end is missing.
void OnBreak(int) {
  bool echoed = false;
  if (terminalFd >= 0 && !inLineMode)
    echoed = (savedSettings.c_lflag & ECHO) && (savedSettings.c_lflag & ECHOCTL);
  if (inLineMode) tcsetattr(terminalFd, TCSANOW, &savedSettings);
  static const char kBreak[] = "^C\r\n";
  const char* text = echoed ? kBreak + 2 : kBreak;
  const size_t length = echoed ? 2 : 4;
  ssize_t ignored = write(breakFd, text, length);
  (void)ignored;
  _exit(255);
}

// SIGTERM and SIGHUP: the terminal as it was, then the signal's own action
// (the handler is installed once and runs unblocked, so raise acts at once).
void OnTerminate(int sig) {
  if (inLineMode) tcsetattr(terminalFd, TCSANOW, &savedSettings);
  raise(sig);
}

void OnSuspend(int);

void InstallSuspendHandler() {
  struct sigaction action = {};
  action.sa_handler = OnSuspend;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
}

// The suspend key: the terminal as it was while the program is stopped, and
// line input mode again when it is continued in the middle of a line.
void OnSuspend(int) {
  const int savedErrno = errno;
  if (inLineMode) tcsetattr(terminalFd, TCSANOW, &savedSettings);
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued here. The user may have changed the settings in the meantime.
  InstallSuspendHandler();
  if (inLineMode && tcgetattr(terminalFd, &savedSettings) == 0) {
    DeriveLineSettings();
    tcsetattr(terminalFd, TCSANOW, &lineSettings);
  }
  errno = savedErrno;
}

}  // namespace

int OpenTerminal() { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

bool AdoptTerminal(int fd) {
  if (tcgetattr(fd, &savedSettings) != 0) return false;
  terminalFd = fd;
  DeriveLineSettings();
  return true;
}

namespace {

// Installs the handler unless the signal came in ignored, as under nohup or
// for a job started in the background: that choice is the caller's to keep.
void CatchUnlessIgnored(int sig, const struct sigaction& action) {
  struct sigaction previous = {};
  if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers(int consoleFd) {
  breakFd = consoleFd;
  signal(SIGPIPE, SIG_IGN);

  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnBreak;
  CatchUnlessIgnored(SIGINT, action);

  action.sa_handler = OnTerminate;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  CatchUnlessIgnored(SIGTERM, action);
  CatchUnlessIgnored(SIGHUP, action);

  if (terminalFd >= 0) InstallSuspendHandler();
}

int TerminalWidth(int fd) {
  winsize size = {};
  if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The flag is raised before the change and lowered after the change back, so
// that a signal in between restores the settings rather than missing them.
bool EnterLineMode() {
  inLineMode = 1;
  if (tcsetattr(terminalFd, TCSANOW, &lineSettings) == 0) return true;
  inLineMode = 0;
  return false;
}

bool LeaveLineMode() {
  const bool restored = tcsetattr(terminalFd, TCSANOW, &savedSettings) == 0;
  inLineMode = 0;
  return restored;
}

void RestoreTerminal() {
  if (inLineMode) {
    inLineMode = 0;
    tcsetattr(terminalFd, TCSANOW, &savedSettings);
  }
}

}  // namespace loxa
