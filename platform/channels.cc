#include "platform/channels.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/output.h"
#include "platform/stream_input.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace loxa {

namespace {

char standardOutputBuffer[65536];
OutputChannel standardOutput;
StreamInput standardInput;
int openedTerminal = -1;  // the terminal this layer opened and must close

// The standard streams are the current input and output.
bool OnStandardStreams() { return detail::directOutput != nullptr; }

// The one way a failure of the channels ends the program.
[[noreturn]] void Fail(ErrorCode code, const Where& where) {
  EndIfHungUp();
  Fatal(code, where);
}

void Check(ErrorCode code, const Where& where) {
  if (code != ErrorCode::None) Fail(code, where);
}

// What a fatal error abandons: writes out what it can, gives the terminal
// back and closes it. Returns false when standard output has failed.
bool AbandonChannels() {
  RestoreTerminal();
  ConsoleAbandon();
  FlushChannel(standardOutput);
  if (openedTerminal >= 0) {
    Sys.close(openedTerminal);
    openedTerminal = -1;
  }
  return !standardOutput.failed;
}

void ResetChannels(int consoleOut, int terminalFd, int standardIn, int standardOutFd) {
  standardOutput = OutputChannel{standardOutFd, standardOutputBuffer, sizeof standardOutputBuffer};
  standardInput.fd = standardIn;
  standardInput.start = standardInput.end = 0;
  standardInput.atEnd = standardInput.failed = false;
  AttachConsole(consoleOut, terminalFd, &standardInput);
  detail::directOutput = nullptr;
}

// A standard stream that the process was started without is taken by
// /dev/null open the wrong way round, so that using it fails as a closed
// stream should, and no file opened later lands on its number.
void HoldClosedStandardStreams(const Where& where) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (Sys.descriptorFlags(fd) >= 0 || errno != EBADF) continue;
    const int held = Sys.open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held != fd) Fail(ErrorCode::Open, where);
  }
}

}  // namespace

void StartConsole(const Where& where) {
  SetFatalHook(AbandonChannels);
  HoldClosedStandardStreams(where);
  const int terminal = OpenTerminal();
  if (terminal >= 0 && !AdoptTerminal(terminal)) Fail(ErrorCode::Terminal, where);
  openedTerminal = terminal;
  if (terminal < 0 && Sys.isatty(STDIN_FILENO)) WatchInputTerminal(STDIN_FILENO);
  ResetChannels(terminal >= 0 ? terminal : STDERR_FILENO, terminal, STDIN_FILENO, STDOUT_FILENO);
  InstallSignalHandlers(terminal >= 0 ? terminal : STDERR_FILENO);
}

void AttachChannels(int consoleOut, int terminalFd, int standardIn, int standardOut) {
  SetFatalHook(AbandonChannels);
  if (terminalFd >= 0) AdoptTerminal(terminalFd);
  ResetChannels(consoleOut, terminalFd, standardIn, standardOut);
}

void SwitchToStandardStreams(const Where& where) {
  Check(ConsoleFlush(), where);
  detail::directOutput = &standardOutput;
}

namespace detail {

OutputChannel* directOutput = nullptr;

namespace {
char consoleReserve[kMostReserved];  // what is reserved on the console, until committed
}  // namespace

char* ReserveSlowly(std::size_t size, const Where& where) {
  if (size > kMostReserved) Fail(ErrorCode::Write, where);  // a caller's mistake
  if (!directOutput) return consoleReserve;
  if (!FlushChannel(*directOutput)) Fail(ErrorCode::Write, where);
  return directOutput->buffer;
}

void CommitToConsole(std::size_t size, const Where& where) {
  Check(ConsoleWrite(std::string_view(consoleReserve, size)), where);
}

}  // namespace detail

void Write(std::string_view text, const Where& where) {
  if (OnStandardStreams()) {
    if (!PutText(standardOutput, text)) Fail(ErrorCode::Write, where);
  } else {
    Check(ConsoleWrite(text), where);
  }
}

void WriteLineEnd(const Where& where) { Write("\r\n", where); }

void WriteName(std::string_view name, const Where& where) {
  if (OnStandardStreams()) {
    if (!PutText(standardOutput, name)) Fail(ErrorCode::Write, where);
  } else {
    Check(ConsoleWriteShown(name), where);
  }
}

std::size_t ReadText(char* dest, std::size_t max, const Where& where) {
  if (OnStandardStreams()) {
    FlushOutput(where);
    const std::size_t count = ReadStreamText(standardInput, dest, max);
    if (standardInput.failed) Fail(ErrorCode::Read, where);
    return count;
  }
  std::size_t count = 0;
  Check(ConsoleReadText(dest, max, count), where);
  return count;
}

void SkipRestOfLine(const Where& where) {
  if (OnStandardStreams()) {
    FlushOutput(where);
    if (!SkipStreamLine(standardInput)) Fail(ErrorCode::Read, where);
    return;
  }
  Check(ConsoleSkipLine(), where);
}

void FlushOutput(const Where& where) {
  Check(ConsoleFlush(), where);
  if (!FlushChannel(standardOutput)) Fail(ErrorCode::Write, where);
}

void FinishChannels(const Where& where) {
  FlushOutput(where);
  if (!RestoreTerminal()) Fail(ErrorCode::Terminal, where);
  if (OnStandardStreams()) {
    if (Sys.close(standardOutput.fd) != 0) {
      standardOutput.failed = true;  // the report then goes to standard error
      Fail(ErrorCode::Close, where);
    }
  }
  if (openedTerminal >= 0) {
    const int terminal = openedTerminal;
    openedTerminal = -1;
    // Interrupted while the last output drains, it is closed all the same.
    if (Sys.close(terminal) != 0 && errno != EINTR) Fail(ErrorCode::Close, where);
  }
}

}  // namespace loxa
