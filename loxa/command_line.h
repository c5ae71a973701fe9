#pragma once

// loxa's command line: "loxa COMMAND [OPTION]... OPERAND...", "loxa --help",
// "loxa --version" and "loxa help COMMAND". Options follow GNU conventions
// (getopt_long): short flags combine, a value follows its option joined or
// as the next argument, long names may be abbreviated, options and operands
// mix, and "--" ends the options. Reading the command line opens no file.

#include <span>
#include <string>

#include "loxa/command.h"

namespace loxa {

struct Invocation {
  enum class Action {
    Run,    // run `command` with `shared`
    Print,  // write `text` on standard output, status 0 (help, version)
    Fail,   // write `text` on standard error, status 2 (a bad command line)
  };
  Action action = Action::Fail;
  std::string text;
  Command* command = nullptr;
  SharedOptions shared;
};

// Reads the arguments (argv[0] is the program's name). For a bad command
// line, text is one line that says what is wrong and the usage hint.
// getopt_long may reorder argv.
Invocation ReadCommandLine(int argc, char** argv, std::span<Command* const> commands);

// The whole program: reads the command line, then runs the command.
// Returns the exit status.
int LoxaMain(int argc, char** argv);

}  // namespace loxa
