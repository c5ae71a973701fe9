#pragma once

// The end of the program after a failure that it does not handle itself.

namespace loxa {

// Where a failing call was made from: the routine that made it. A parameter
// `const Where& where = Where::current()` takes its caller's name by itself.
struct Where {
  static constexpr Where current(const char* routine = __builtin_FUNCTION()) {
    return Where{routine};
  }
  const char* routine;  // the bare name, as in the report
};

// The failures that end the program. The number is shown in the report and
// becomes the exit status; 255 stays free for the break key.
enum class ErrorCode : int {
  None = 0,      // no failure: what a routine that can fail returns when it did not
  Read = 1,      // reading the input file, the keyboard or standard input
  Write = 2,     // writing to the console or standard output
  Open = 3,      // the second open of an .EXE file; /dev/null for a closed standard stream
  Close = 4,     // closing the input file, the terminal or standard output
  Seek = 5,      // passing over the header of an .EXE file
  Terminal = 6,  // reading or changing the terminal's settings
};

// What the program must abandon before the report: set once at start-up by
// the layer that owns the channels. It gives the terminal back its settings,
// writes out what is pending on every channel that still works and closes
// the terminal; it returns false when standard output is what failed.
using AbandonHook = bool (*)();
void SetFatalHook(AbandonHook abandon);

// Runs the hook, then writes "Runtime error NNN at ROUTINE." and a line end
// to standard output, or to standard error when standard output is what
// failed (or no hook was set). Exits with the error number.
[[noreturn]] void Fatal(ErrorCode code, const Where& where);

}  // namespace loxa
