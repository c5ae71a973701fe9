/*
 * Forks a child for each run, wires its standard descriptors to scratch files, pipes or the slave
 * side of a pseudo-terminal, and replaces it with the program under test. A run without a terminal
 * is reaped first and its files read afterwards. A terminal session stays open between calls:
 * ReadSome gathers the program's output in screen_, matched_ marks how far the waits have searched
 * it, and status_ keeps the end once Wait has seen it. Waits for the program's end, for text or
 * for room to type have a deadline, so a stuck program fails its test instead of hanging it.
 */
#include "e2e/run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace loxa::e2e {

namespace {

// Granted afresh to each wait, so a test with several waits may take a multiple of it.
constexpr auto kPatience = std::chrono::seconds(10);

// argv borrows the strings' own storage, which must live until execv. If that fails, _exit ends
// the child without running the test's destructors or flushing its copied stdio buffers.
[[noreturn]] void Exec(const char* program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program, argv.data());
  _exit(127);
}

// An end by SIGTERM (15) gives 143, the same as an exit with status 143.
int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Waits for pid, which leads a process group of its own, killing the group
// when it takes too long.
int Reap(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The negative pid names the whole group, so a program started by the peak runner dies along
      // with it. The blocking wait that follows leaves no zombie.
      kill(-pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return -1;
    }
    usleep(1000);
  }
  return StatusOf(raw);
}

// In the child that leads the terminal's session: goes on as a shell that
// ignores SIGHUP and passes nothing on, with the program in a process group
// of its own in the foreground; returns in the program's process.
void RunUnderLeader() {
  signal(SIGHUP, SIG_IGN);
  // Once setpgid has moved the child out of the foreground group, tcsetpgrp would stop it with
  // SIGTTOU. Set before the fork so that the child inherits it.
  signal(SIGTTOU, SIG_IGN);  // for tcsetpgrp from the background
  const pid_t program = fork();
  if (program == 0) {
    if (setpgid(0, 0) != 0 || tcsetpgrp(STDIN_FILENO, getpid()) != 0) _exit(125);
    // Ignored signals stay ignored across exec, so the defaults must be back before the program
    // starts.
    signal(SIGHUP, SIG_DFL);
    signal(SIGTTOU, SIG_DFL);
    return;
  }
  int raw = 0;
  while (waitpid(program, &raw, 0) < 0 && errno == EINTR) {
  }
  // Passes the program's end on as the leader's own exit status: a program ended by SIGHUP (1)
  // makes the leader exit with 129.
  _exit(StatusOf(raw));
}

}  // namespace

Outcome RunWithoutTerminal(const std::vector<std::string>& arguments, const Streams& streams) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.Path();
  const std::string in = WriteFile(folder + "/in", streams.input);
  const std::string out = streams.outputPath.empty() ? folder + "/out" : streams.outputPath;
  const std::string err = folder + "/err";
  const std::string peak = folder + "/peak";
  int pipeFds[2] = {-1, -1};
  if (streams.closedPipe) {
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    // Closed before the fork, so that no process holds a reading end and the program's first write
    // to the pipe fails.
    close(pipeFds[0]);
  }
  int inputFds[2] = {-1, -1};
  if (streams.inputPipe && pipe(inputFds) != 0) throw std::runtime_error("pipe");

  const pid_t pid = fork();
  if (pid == 0) {
    // Also makes the child the leader of a group numbered by its pid, which Reap needs for its
    // kill.
    setsid();  // no controlling terminal from here on
    if (streams.inputPipe) {
      // While the child kept its own writing end, its standard input would never come to an end.
      close(inputFds[1]);
      dup2(inputFds[0], STDIN_FILENO);
      close(inputFds[0]);
    } else {
      Redirect(in, O_RDONLY, STDIN_FILENO);
      if (lseek(STDIN_FILENO, static_cast<off_t>(streams.inputOffset), SEEK_SET) < 0) _exit(126);
    }
    if (streams.closedPipe) {
      dup2(pipeFds[1], STDOUT_FILENO);
    } else {
      Redirect(out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    }
    Redirect(err, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    // Closed only after the redirections: a file opened later would take the lowest free
    // descriptor and fill the gap.
    if (streams.noInput) close(STDIN_FILENO);
    if (streams.noOutput) close(STDOUT_FILENO);
    if (streams.maxOpenFiles > 0) {
      const rlimit limit = {streams.maxOpenFiles, streams.maxOpenFiles};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // With the default action, writing to a closed pipe ends the program by SIGPIPE (13), seen as
    // status 141, even if the tests were started with the signal ignored.
    signal(SIGPIPE, SIG_DFL);
    if (streams.user >= 0) {
      const auto id = static_cast<uid_t>(streams.user);
      // Groups go first, the user last: once setuid has given up root, the groups could no longer
      // be changed.
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(125);
    }
    const char* const program = streams.program.empty() ? BRISO_PATH : streams.program.c_str();
    if (!streams.peak) Exec(program, arguments);
    std::vector<std::string> measured = {peak, program};
    measured.insert(measured.end(), arguments.begin(), arguments.end());
    Exec(PEAK_RUNNER_PATH, measured);
  }
  if (streams.closedPipe) close(pipeFds[1]);
  if (streams.inputPipe) {
    // Written while the program runs; it may stop reading early.
    close(inputFds[0]);
    // Makes a write to a program that has stopped reading return an error instead of ending the
    // test process. Set after the fork, so the child does not inherit it.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    for (std::size_t done = 0; done < streams.input.size();) {
      const ssize_t n =
          write(inputFds[1], streams.input.data() + done, streams.input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(inputFds[1]);
    signal(SIGPIPE, previous);
  }
  Outcome outcome;
  outcome.status = Reap(pid);
  if (streams.peak) outcome.peakKilobytes = std::atol(ReadFile(peak).c_str());
  if (streams.outputPath.empty() && !streams.closedPipe) outcome.out = ReadFile(out);
  outcome.err = ReadFile(err);
  return outcome;
}

TerminalSession::TerminalSession(const std::vector<std::string>& arguments,
                                 const Options& options) {
  int slave = -1;
  winsize size = {};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = static_cast<unsigned short>(options.rows);
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  // A terminal as a shell leaves it, except that output passes unchanged,
  // so that the bytes the program writes are the bytes seen here.
  tcgetattr(slave, &before_);
  // With output processing on, the usual newline mapping would show "\r\n" as "\r\r\n".
  before_.c_oflag &= static_cast<tcflag_t>(~OPOST);
  if (options.signalKeysOff) before_.c_lflag &= static_cast<tcflag_t>(~ISIG);
  if (options.breakKeyUndefined) before_.c_cc[VINTR] = _POSIX_VDISABLE;
  before_.c_iflag |= options.inputFlags;
  before_.c_oflag |= options.outputFlags;
  tcsetattr(slave, TCSANOW, &before_);
  // Read back, so that SettingsBefore gives what the terminal really holds.
  tcgetattr(slave, &before_);

  pid_ = fork();
  if (pid_ == 0) {
    close(master_);
    if (options.notControlling) {
      if (setsid() < 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0)
        _exit(125);
      close(slave);
    } else if (login_tty(slave) != 0) {
      _exit(125);
    }
    // The leader never comes back from this call, so the redirections, signals and environment
    // below apply to the program alone.
    if (options.underLeader) RunUnderLeader();
    Redirect(options.inputPath, O_RDONLY, STDIN_FILENO);
    Redirect(options.outputPath, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    if (options.ignoreHangup) signal(SIGHUP, SIG_IGN);
    if (options.ignoreSuspend) signal(SIGTSTP, SIG_IGN);
    setenv("TERM", "xterm", 1);
    for (const std::string& change : options.environment) {
      // Split at the first equals sign: "A=b=c" sets A to "b=c", and "A=" sets it to nothing.
      const std::size_t equals = change.find('=');
      if (equals == std::string::npos) {
        unsetenv(change.c_str());
      } else {
        setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
      }
    }
    Exec(options.program.empty() ? BRISO_PATH : options.program.c_str(), arguments);
  }
  // The open slave also keeps the terminal alive after the program's end, so its last output can
  // still be read from the master.
  slave_ = slave;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

std::string TerminalSession::Leftover() {
  // Polled rather than made non-blocking: the program shares the slave's
  // file status flags.
  std::string left;
  char buffer[256];
  for (pollfd p = {slave_, POLLIN, 0}; poll(&p, 1, 0) == 1 && (p.revents & POLLIN);) {
    const ssize_t n = read(slave_, buffer, sizeof buffer);
    if (n <= 0) break;
    left.append(buffer, static_cast<std::size_t>(n));
  }
  return left;
}

TerminalSession::~TerminalSession() {
  // A negative status means that Wait has not reaped the child, so its pid cannot have passed to
  // another process. The check on pid_ keeps a failed fork's -1 from signalling every process.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(master_);
  close(slave_);
}

void TerminalSession::HangUp() {
  close(master_);
  // From here on ReadSome returns false at once, and the destructor cannot close a descriptor that
  // has since been reused.
  master_ = -1;
}

void TerminalSession::Resize(int columns) {
  winsize size = {};
  // Read first, so that the height stays as it was.
  ioctl(master_, TIOCGWINSZ, &size);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);  // the terminal sends SIGWINCH
}

bool TerminalSession::Ignores(int sig) const {
  const std::string status = ReadFile("/proc/" + std::to_string(pid_) + "/status");
  const std::size_t at = status.find("SigIgn:");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
  // Bit 0 stands for signal 1: SIGTSTP (20) is bit 19, the mask 80000 in hexadecimal.
  return (mask >> (sig - 1)) & 1;
}

pid_t TerminalSession::ForegroundGroup() const { return tcgetpgrp(master_); }

bool TerminalSession::ReadSome(int milliseconds) {
  if (master_ < 0) return false;
  pollfd p = {master_, POLLIN, 0};
  if (poll(&p, 1, milliseconds) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  screen_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool TerminalSession::WaitFor(const std::string& text) { return WaitForFirst({text}) == 0; }

// Searches from the end of the last match, so earlier text cannot match again. With "ab" on the
// screen, the texts {"b", "a"} give 1, and a later wait for "b" still succeeds. At equal positions
// the lower index wins.
int TerminalSession::WaitForFirst(const std::vector<std::string>& texts) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    int first = -1;
    std::size_t firstAt = std::string::npos;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::size_t found = screen_.find(texts[i], matched_);
      if (found < firstAt) {
        first = static_cast<int>(i);
        firstAt = found;
      }
    }
    if (first >= 0) {
      matched_ = firstAt + texts[static_cast<std::size_t>(first)].size();
      return first;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    ReadSome(20);
  }
}

void TerminalSession::Type(const std::string& keys) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // The terminal's input is full (the program reads nothing) or it has
    // gone: take what the program wrote meanwhile, and give up in time.
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the program took no keys for ten seconds");
    // Draining the output also frees a program that is blocked on writing, so that it can get
    // round to reading keys.
    ReadSome(10);
  }
}

int TerminalSession::Wait() {
  // A child can be reaped only once, so later calls return the kept status.
  if (status_ >= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int raw = 0;
  while (waitpid(pid_, &raw, WNOHANG) == 0) {
    ReadSome(10);  // keep the terminal drained so that the program can finish
    if (std::chrono::steady_clock::now() > deadline) {
      // Unlike Reap, which returns -1, a timeout here yields the kill's own status, 137.
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      break;
    }
  }
  // Output may still sit in the terminal after the program has ended; taking it all completes
  // Screen().
  while (ReadSome(0)) {
  }
  status_ = StatusOf(raw);
  return status_;
}

termios TerminalSession::Settings() const {
  termios now{};
  tcgetattr(master_, &now);
  return now;
}

}  // namespace loxa::e2e

namespace loxa::e2e {

void TerminalSession::SetSettings(const termios& settings) {
  // Takes effect at once and leaves keys already typed in place.
  tcsetattr(master_, TCSANOW, &settings);
}

}  // namespace loxa::e2e
