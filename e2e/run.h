#pragma once

// Runs the built executable as a user would: without a terminal, with its
// standard streams captured, or on a pseudo-terminal driven key by key.

#include <termios.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/files_for_tests.h"

namespace loxa::e2e {

// How a run ended: its exit status, or 128 plus the number of the signal
// that ended it.
struct Outcome {
  int status = -1;
  std::string out;         // what it wrote to standard output
  std::string err;         // what it wrote to standard error
  long peakKilobytes = 0;  // its peak resident size, when Streams::peak asked for it
};

struct Streams {
  std::string program;          // the executable to run: briso when empty
  std::string input;            // what standard input holds
  bool inputPipe = false;       // standard input is a pipe that carries the input, not a file
  std::size_t inputOffset = 0;  // a file's standard input stands at this offset, as a shell's
                                // earlier read leaves it
  int user = -1;                // run as this user and group (when root), when not -1
  std::string outputPath;       // standard output goes here instead of being captured
  bool closedPipe = false;      // standard output is a pipe nobody reads
  bool noInput = false;         // started with standard input closed
  bool noOutput = false;        // started with standard output closed
  unsigned maxOpenFiles = 0;    // a limit on its open descriptors, when not 0
  bool peak = false;            // measures its peak resident size (through e2e/peak_runner.cc)
};

// Runs briso (or streams.program) with the arguments in a session of its
// own, so that it has no controlling terminal.
Outcome RunWithoutTerminal(const std::vector<std::string>& arguments, const Streams& streams = {});

#ifdef LOXA_PATH
// Runs the built loxa as RunWithoutTerminal runs briso.
inline Outcome RunLoxa(const std::vector<std::string>& arguments, Streams streams = {}) {
  streams.program = LOXA_PATH;
  return RunWithoutTerminal(arguments, streams);
}
#endif

// The bytes given, as a string: the contents of a small file.
inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (const int b : bytes) text += static_cast<char>(b);
  return text;
}

// briso running on a pseudo-terminal of the given size. Its standard streams
// are the terminal too, unless redirected to files.
class TerminalSession {
 public:
  struct Options {
    std::string program;  // the executable to run: briso when empty
    int columns = 80;
    int rows = 24;
    std::string inputPath;       // standard input from this file
    std::string outputPath;      // standard output to this file
    bool ignoreHangup = false;   // started with SIGHUP ignored, as under nohup
    bool ignoreSuspend = false;  // started with SIGTSTP ignored
    // The terminal is standard input, output and error, but not the
    // controlling terminal, as under `setsid -w`.
    bool notControlling = false;
    // The terminal's signal keys turned off before the program runs
    // (stty -isig).
    bool signalKeysOff = false;
    // No break key (stty intr undef).
    bool breakKeyUndefined = false;
    // Input and output flags turned on before the program runs, as a
    // program that failed to put the terminal back may leave them.
    tcflag_t inputFlags = 0;
    tcflag_t outputFlags = 0;
    // The program runs in a process group of its own, in the foreground,
    // under a session leader that ignores SIGHUP and passes nothing on, as
    // a shell that a closed window leaves behind. Pid() is the leader's.
    bool underLeader = false;
    // Changes to the program's environment, after TERM=xterm: NAME=VALUE
    // sets, a bare NAME unsets.
    std::vector<std::string> environment;
  };

  TerminalSession(const std::vector<std::string>& arguments, const Options& options);
  explicit TerminalSession(const std::vector<std::string>& arguments)
      : TerminalSession(arguments, Options()) {}
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Reads what the terminal shows until `text` has arrived since the last
  // call; false after a few seconds without it.
  bool WaitFor(const std::string& text);

  // Like WaitFor, for whichever of the texts arrives first: its index, or -1.
  int WaitForFirst(const std::vector<std::string>& texts);

  // Sends keys as the keyboard would.
  void Type(const std::string& keys);

  // Closes the terminal's far end, as when the terminal window is closed.
  void HangUp();

  // Gives the terminal a new width, as when its window is resized.
  void Resize(int columns);

  // What the terminal holds for whoever reads it next: the keys that the
  // program left unread.
  std::string Leftover();

  // Whether the program's signal `sig` is ignored now, as /proc tells.
  bool Ignores(int sig) const;

  // The process group in the terminal's foreground: the program's own when
  // it runs under a leader.
  pid_t ForegroundGroup() const;

  // Waits for the program's end and returns its status as Outcome counts it.
  int Wait();

  // Everything the program wrote to the terminal so far.
  const std::string& Screen() const { return screen_; }

  // The terminal's settings now, and as they were before the program ran;
  // and new ones, as a shell sets them.
  termios Settings() const;
  void SetSettings(const termios& settings);
  const termios& SettingsBefore() const { return before_; }

  pid_t Pid() const { return pid_; }

 private:
  bool ReadSome(int milliseconds);

  int master_ = -1;
  int slave_ = -1;  // kept to read what the program left
  pid_t pid_ = -1;
  int status_ = -1;
  std::string screen_;
  std::size_t matched_ = 0;
  termios before_{};
};

using testing::ReadFile;
using testing::Redirect;
using testing::ScratchFolder;
using testing::WriteFile;

}  // namespace loxa::e2e
