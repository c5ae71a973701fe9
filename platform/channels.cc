#include "platform/channels.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/output.h"
#include "platform/stream_input.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace loxa {

namespace {

char consoleBuffer[4096];
char standardOutputBuffer[65536];

Console console;
OutputChannel standardOutput;
StreamInput standardInput;
int openedTerminal = -1;  // the terminal this layer opened and must close
// Without a controlling terminal, standard input may still be a terminal in
// its own mode, which echoes the lines typed on it: 1 when it is, 0 when it
// is not, -1 until the first line is read.
int echoedByStandardInput = -1;

// The standard streams are the current input and output.
bool OnStandardStreams() { return detail::directOutput != nullptr; }

void ResetChannels(int consoleOut, int terminalFd, int standardIn, int standardOutFd) {
  console.out = OutputChannel{consoleOut, consoleBuffer, sizeof consoleBuffer};
  console.inFd = terminalFd;
  console.width = RowWidth(TerminalWidth(terminalFd));
  console.column = 0;
  console.rowLength = 0;
  console.rowKnown = true;
  console.pending = false;
  console.keyStart = console.keyEnd = 0;
  standardOutput = OutputChannel{standardOutFd, standardOutputBuffer, sizeof standardOutputBuffer};
  standardInput.fd = standardIn;
  standardInput.start = standardInput.end = 0;
  standardInput.atEnd = standardInput.failed = false;
  echoedByStandardInput = -1;
  detail::directOutput = nullptr;
}

// Has the next line typed, or read from standard input without a terminal,
// and makes it the console's pending line.
void ReadConsoleLine(const Where& where) {
  if (console.inFd >= 0) {
    // The console's mode comes first, so that keys typed once the prompt
    // shows are never echoed by the terminal as well. It then stays.
    if (!EnterConsoleMode()) Fatal(ErrorCode::Terminal, where);
    FlushOutput(where);
    EditConsoleLine(console, where);
  } else {
    FlushOutput(where);
    console.length = ReadStreamText(standardInput, console.line, kConsoleLineCapacity);
    if (!SkipStreamLine(standardInput) || standardInput.failed) Fatal(ErrorCode::Read, where);
    // The echo a screen would show, so that what follows starts a new row;
    // a terminal on standard input has shown the line already.
    if (echoedByStandardInput < 0) echoedByStandardInput = Sys.isatty(standardInput.fd) ? 1 : 0;
    if (!echoedByStandardInput &&
        !ConsoleWrite(console, std::string_view(console.line, console.length)))
      Fatal(ErrorCode::Write, where);
    if (!ConsoleWrite(console, "\r\n")) Fatal(ErrorCode::Write, where);
  }
  console.taken = 0;
  console.pending = true;
}

// A standard stream that the process was started without is taken by
// /dev/null open the wrong way round, so that using it fails as a closed
// stream should, and no file opened later lands on its number.
void HoldClosedStandardStreams(const Where& where) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (Sys.descriptorFlags(fd) >= 0 || errno != EBADF) continue;
    const int held = Sys.open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held != fd) Fatal(ErrorCode::Open, where);
  }
}

}  // namespace

void StartConsole(const Where& where) {
  HoldClosedStandardStreams(where);
  const int terminal = OpenTerminal();
  if (terminal >= 0 && !AdoptTerminal(terminal)) Fatal(ErrorCode::Terminal, where);
  openedTerminal = terminal;
  ResetChannels(terminal >= 0 ? terminal : STDERR_FILENO, terminal, STDIN_FILENO, STDOUT_FILENO);
  InstallSignalHandlers(console.out.fd);
}

void AttachChannels(int consoleOut, int terminalFd, int standardIn, int standardOut) {
  if (terminalFd >= 0) AdoptTerminal(terminalFd);
  ResetChannels(consoleOut, terminalFd, standardIn, standardOut);
}

void SwitchToStandardStreams(const Where& where) {
  if (!FlushChannel(console.out)) Fatal(ErrorCode::Write, where);
  detail::directOutput = &standardOutput;
}

namespace detail {

OutputChannel* directOutput = nullptr;

namespace {
char consoleReserve[kMostReserved];  // what is reserved on the console, until committed
}  // namespace

char* ReserveSlowly(std::size_t size, const Where& where) {
  if (size > kMostReserved) Fatal(ErrorCode::Write, where);  // a caller's mistake
  if (!directOutput) return consoleReserve;
  if (!FlushChannel(*directOutput)) Fatal(ErrorCode::Write, where);
  return directOutput->buffer;
}

void CommitToConsole(std::size_t size, const Where& where) {
  if (!ConsoleWrite(console, std::string_view(consoleReserve, size)))
    Fatal(ErrorCode::Write, where);
}

}  // namespace detail

void Write(std::string_view text, const Where& where) {
  const bool written =
      OnStandardStreams() ? PutText(standardOutput, text) : ConsoleWrite(console, text);
  if (!written) Fatal(ErrorCode::Write, where);
}

void WriteLineEnd(const Where& where) { Write("\r\n", where); }

void WriteName(std::string_view name, const Where& where) {
  const bool written =
      OnStandardStreams() ? PutText(standardOutput, name) : ConsoleWriteName(console, name);
  if (!written) Fatal(ErrorCode::Write, where);
}

std::size_t ReadText(char* dest, std::size_t max, const Where& where) {
  if (OnStandardStreams()) {
    FlushOutput(where);
    const std::size_t count = ReadStreamText(standardInput, dest, max);
    if (standardInput.failed) Fatal(ErrorCode::Read, where);
    return count;
  }
  if (!console.pending) ReadConsoleLine(where);
  const std::size_t left = console.length - console.taken;
  const std::size_t count = left < max ? left : max;
  std::memcpy(dest, console.line + console.taken, count);
  console.taken += count;
  return count;
}

void SkipRestOfLine(const Where& where) {
  if (OnStandardStreams()) {
    FlushOutput(where);
    if (!SkipStreamLine(standardInput)) Fatal(ErrorCode::Read, where);
    return;
  }
  if (!console.pending) ReadConsoleLine(where);
  console.pending = false;
}

void FlushOutput(const Where& where) {
  if (!FlushChannel(console.out) || !FlushChannel(standardOutput)) Fatal(ErrorCode::Write, where);
}

void FinishChannels(const Where& where) {
  FlushOutput(where);
  if (!RestoreTerminal()) Fatal(ErrorCode::Terminal, where);
  if (OnStandardStreams()) {
    if (Sys.close(standardOutput.fd) != 0) {
      standardOutput.failed = true;  // the report then goes to standard error
      Fatal(ErrorCode::Close, where);
    }
  }
  if (openedTerminal >= 0) {
    const int terminal = openedTerminal;
    openedTerminal = -1;
    if (Sys.close(terminal) != 0) Fatal(ErrorCode::Close, where);
  }
}

bool AbandonChannels() {
  RestoreTerminal();
  FlushChannel(console.out);
  FlushChannel(standardOutput);
  if (openedTerminal >= 0) {
    Sys.close(openedTerminal);
    openedTerminal = -1;
  }
  return !standardOutput.failed;
}

}  // namespace loxa
