// The whole program under failures that a system rarely gives on demand,
// injected through the system call table: each ends with the fatal report,
// its number as the exit status, and everything written before it kept.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/fatal.h"
#include "platform/files_for_tests.h"
#include "platform/system.h"
#include "search/heading_for_tests.h"

namespace loxa {
namespace {

enum class Call { Open, Read, Write, Close, Lseek, GetSettings, SetSettings };
enum class Target { InputFile, StandardInput, StandardOutput, StandardError, Terminal };

// The one call that fails: the nth call of its kind on its target.
struct Injection {
  Call call;
  Target target;
  int nth = 1;
};

Injection injected;
int calls = 0;        // calls of the injected kind on its target so far
int inputFd = -1;     // the input file while it is open
int terminalFd = -1;  // the terminal once opened
const char* inputPath = "";

// The descriptor of the injected target, -1 while the input file is closed.
int TargetFd() {
  switch (injected.target) {
    case Target::InputFile:
      return inputFd;
    case Target::StandardInput:
      return STDIN_FILENO;
    case Target::StandardOutput:
      return STDOUT_FILENO;
    case Target::StandardError:
      return STDERR_FILENO;
    case Target::Terminal:
      return terminalFd;
  }
  return -1;
}

bool Hit(Call call, int fd) {
  if (call != injected.call || fd < 0 || fd != TargetFd() || ++calls != injected.nth) return false;
  errno = EIO;
  return true;
}

int FailingOpen(const char* path, int flags) {
  if (std::strcmp(path, inputPath) == 0 && injected.call == Call::Open &&
      injected.target == Target::InputFile && ++calls == injected.nth) {
    errno = EIO;
    return -1;
  }
  const int fd = RealSystemCalls.open(path, flags);
  if (std::strcmp(path, inputPath) == 0) inputFd = fd;
  if (std::strcmp(path, "/dev/tty") == 0) terminalFd = fd;
  return fd;
}
ssize_t FailingRead(int fd, void* buffer, size_t count) {
  return Hit(Call::Read, fd) ? -1 : RealSystemCalls.read(fd, buffer, count);
}
ssize_t FailingWrite(int fd, const void* buffer, size_t count) {
  return Hit(Call::Write, fd) ? -1 : RealSystemCalls.write(fd, buffer, count);
}
int FailingClose(int fd) {
  if (Hit(Call::Close, fd)) return -1;
  if (fd == inputFd) inputFd = -1;
  return RealSystemCalls.close(fd);
}
off_t FailingLseek(int fd, off_t offset, int whence) {
  return Hit(Call::Lseek, fd) ? -1 : RealSystemCalls.lseek(fd, offset, whence);
}
int FailingTcgetattr(int fd, termios* settings) {
  return Hit(Call::GetSettings, fd) ? -1 : RealSystemCalls.tcgetattr(fd, settings);
}
int FailingTcsetattr(int fd, int when, const termios* settings) {
  return Hit(Call::SetSettings, fd) ? -1 : RealSystemCalls.tcsetattr(fd, when, settings);
}

const std::string kBannerEnd = "refer to an address\r\n\r\n";

class Failure : public ::testing::Test {
 protected:
  void SetUp() override {
    // A word 1234h at 0100h, and an .EXE of one header paragraph (loaded
    // from byte 200h) with the word at 0100h of its image.
    com_ = Write("t.com", std::string("\x34\x12", 2));
    std::string exe(0x202, '\0');
    exe.replace(0, 2, "MZ");
    exe[8] = 1;
    exe.replace(0x200, 2, "\x34\x12");
    exe_ = Write("t.exe", exe);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    return testing::WriteFile(folder_ + "/" + name, bytes);
  }

  // Runs the program in a child, with the failure injected, and expects it
  // to exit with `status`. The child has no controlling terminal, or one on
  // which `typed` has been typed.
  void Run(std::vector<std::string> arguments, const std::string& input, Injection injection,
           int status, const char* typed = nullptr) {
    const std::string in = Write("in", input), out = folder_ + "/out", err = folder_ + "/err";
    arguments.insert(arguments.begin(), "briso");
    EXPECT_EXIT(RunChild(arguments, in, out, err, injection, typed),
                ::testing::ExitedWithCode(status), "");
    out_ = testing::ReadFile(out);
    err_ = testing::ReadFile(err);
  }

  static void RunChild(std::vector<std::string>& arguments, const std::string& in,
                       const std::string& out, const std::string& err, Injection injection,
                       const char* typed) {
    using testing::Redirect;
    setsid();  // no controlling terminal: the console is standard error
    if (typed) {
      // Unless it is this pseudo-terminal, whose far end stays open.
      int master = -1, slave = -1;
      if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
          ioctl(slave, TIOCSCTTY, 0) != 0 || write(master, typed, std::strlen(typed)) < 0)
        std::_Exit(125);
    }
    Redirect(in, O_RDONLY, STDIN_FILENO);
    Redirect(out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    Redirect(err, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    injected = injection;
    inputPath = arguments[1].c_str();
    Sys = RealSystemCalls;
    Sys.open = FailingOpen;
    Sys.read = FailingRead;
    Sys.write = FailingWrite;
    Sys.close = FailingClose;
    Sys.lseek = FailingLseek;
    Sys.tcgetattr = FailingTcgetattr;
    Sys.tcsetattr = FailingTcsetattr;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::exit(RunProgram(static_cast<int>(argv.size()) - 1, argv.data()));
  }

  static std::string Heading(const std::string& name) {
    return "\r\n" + testing::Heading("1234", name);
  }

  const testing::ScratchFolder scratch_;
  const std::string& folder_ = scratch_.Path();
  std::string com_, exe_, out_, err_;
};

TEST_F(Failure, InputFile) {
  struct Case {
    const char* what;
    bool exe;
    Injection injection;
    int status;
    std::string out;  // what standard output holds after the heading
  };
  const Case cases[] = {
      {"read of the header", true, {Call::Read, Target::InputFile}, 1, ""},
      {"second open", true, {Call::Open, Target::InputFile, 2}, 3, ""},
      {"seek over the header", true, {Call::Lseek, Target::InputFile}, 5, ""},
      {"read of the window", false, {Call::Read, Target::InputFile}, 1, "heading"},
      {"close after the scan", false, {Call::Close, Target::InputFile}, 4, "entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& name = c.exe ? exe_ : com_;
    Run({name, "100", "1234"}, "", c.injection, c.status);
    std::string before = c.out.empty() ? "\r\n" : Heading(name);
    if (c.out == "entries") before += "  DW @ 0100     ";
    char report[64];
    std::snprintf(report, sizeof report, "Runtime error %03d at SearchFile.\r\n", c.status);
    EXPECT_EQ(out_, before + report);
    EXPECT_TRUE(err_.ends_with(kBannerEnd)) << err_;
  }
}

TEST_F(Failure, StandardStreamsAndConsole) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;  // after the file's name
    std::string input;
    Injection injection;
    int status;
    std::string out, errEnd;  // standard output, and the end of standard error
  };
  const Case cases[] = {
      {"read of the wait's line",
       {"100", "zz"},
       "x\n",
       {Call::Read, Target::StandardInput},
       1,
       " Invalid address: zz, Hit enterRuntime error 001 at RunPass.\r\n",
       kBannerEnd},
      {"write of the output",
       {"100", "1234"},
       "",
       {Call::Write, Target::StandardOutput},
       2,
       "",
       kBannerEnd + "Runtime error 002 at RunProgram.\r\n"},
      {"close of the output",
       {"100", "1234"},
       "",
       {Call::Close, Target::StandardOutput},
       4,
       Heading(com_) + "  DW @ 0100     ",
       kBannerEnd + "Runtime error 004 at RunProgram.\r\n"},
      {"write of the console",
       {"100", "1234"},
       "",
       {Call::Write, Target::StandardError},
       2,
       "Runtime error 002 at RunPass.\r\n",
       ""},
      {"read of an answer without a terminal",
       {},
       "1234\n",
       {Call::Read, Target::StandardInput},
       1,
       "Runtime error 001 at InteractiveStep.\r\n",
       kBannerEnd + "\r\n\r\n Address: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), com_);
    Run(arguments, c.input, c.injection, c.status);
    EXPECT_EQ(out_, c.out);
    EXPECT_TRUE(err_.ends_with(c.errEnd)) << err_;
  }
}

TEST_F(Failure, TerminalSettings) {
  struct Case {
    const char* what;
    Injection injection;
    const char* typed;
    std::string report;
  };
  const Case cases[] = {
      {"reading them at start-up", {Call::GetSettings, Target::Terminal}, "", "RunProgram"},
      {"the console's mode at the first prompt",
       {Call::SetSettings, Target::Terminal},
       "",
       "InteractiveStep"},
      {"giving them back at the end", {Call::SetSettings, Target::Terminal, 2}, "\r", "RunProgram"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run({com_}, "", c.injection, 6, c.typed);
    EXPECT_EQ(out_, "Runtime error 006 at " + c.report + ".\r\n");
    EXPECT_EQ(err_, "");  // the console is the terminal
  }
}

TEST_F(Failure, ReportOfALongRoutineNameIsCutWithinItsBuffer) {
  const std::string out = folder_ + "/out";
  const std::string routine(300, 'r');
  EXPECT_EXIT(
      {
        testing::Redirect(out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        SetFatalHook([] { return true; });  // nothing to abandon; standard output works
        Fatal(ErrorCode::Write, Where{routine.c_str()});
      },
      ::testing::ExitedWithCode(2), "");
  const std::string report = testing::ReadFile(out);
  EXPECT_TRUE(report.starts_with("Runtime error 002 at rrr")) << report;
  EXPECT_TRUE(report.ends_with("r.\r\n")) << report;
  EXPECT_LT(report.size(), 128u);
}

}  // namespace
}  // namespace loxa
