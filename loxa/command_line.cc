/*
 * Reads the command line and carries out what it asks for. LoxaMain builds the commands and passes
 * them to ReadCommandLine, which answers the requests for help or version itself or finds the
 * command and leaves the rest to ReadCommand. That one merges the shared options with the
 * command's own for getopt_long and gives each value to its owner. The outcome comes back as an
 * Invocation, to run, print or fail, and nothing is written before LoxaMain acts on it. The scan
 * uses getopt's global state, so two scans must not run at once.
 */
#include "loxa/command_line.h"

#include <getopt.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "loxa/address.h"
#include "loxa/format.h"
#include "loxa/frame.h"
#include "loxa/map.h"
#include "loxa/refs.h"
#include "platform/stream_writer.h"
#include "version.h"

namespace loxa {

namespace {

// The keys of the shared options that have only a long name.
enum SharedKey : int {
  // These start above the values of a char, so none can be mistaken for a short letter, and they
  // must stay below kCommandKeys, where the commands' own long-only keys begin.
  kFlat = 256,
  kMz,
  kSegments,
  kJson,
  kNoProgress,
  kHelp,
  kVersion,
};

// A colon after a letter means that it takes a value: k, j and o do.
constexpr std::string_view kSharedShort = "k:qHhrRLj:o:V";

// The null flag makes getopt_long return the last field, so a long name and its letter reach the
// same case in TakeShared. The null entry that must end such a list is not here: ReadCommand adds
// it after the command's own options.
const std::array<option, 17> kSharedLong = {{
    {"kinds", required_argument, nullptr, 'k'},
    {"json", no_argument, nullptr, kJson},
    {"quiet", no_argument, nullptr, 'q'},
    {"silent", no_argument, nullptr, 'q'},
    {"with-filename", no_argument, nullptr, 'H'},
    {"no-filename", no_argument, nullptr, 'h'},
    {"recursive", no_argument, nullptr, 'r'},
    {"dereference-recursive", no_argument, nullptr, 'R'},
    {"follow", no_argument, nullptr, 'L'},
    {"threads", required_argument, nullptr, 'j'},
    {"flat", no_argument, nullptr, kFlat},
    {"mz", no_argument, nullptr, kMz},
    {"segments", required_argument, nullptr, kSegments},
    {"offset", required_argument, nullptr, 'o'},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
}};

// The text begins with a line break, which leaves a blank line between it and the command's own
// help in CommandHelp when that ends its last line.
constexpr std::string_view kSharedHelp = R"(
Images:
      --flat               every file is a flat image (the whole file)
      --mz                 every file is an MZ executable; a file whose header
                           is not whole is an error
      --segments=S,S,...   the segments of an MZ image, instead of those its
                           header and relocations give (0 is always one)
  -o, --offset=HEX         the offset of a flat image's first byte (default 100)

Output:
  -k, --kinds=LIST         the kinds to look for, a comma list of dw, call,
                           jmp, unk, short, jcc, loop, callf, jmpf, or all
      --json               JSON Lines, one object a line
  -q, --quiet, --silent    write nothing; the exit status tells; stop once
                           something is found
  -H, --with-filename      the file name before each line
  -h, --no-filename        no file name, even with many files

Files:
  -r, --recursive          search the files in folders, sorted by name
  -R, --dereference-recursive
                           the same, following every symbolic link
  -L, --follow             follow the symbolic links in folders (with -r)
  -j, --threads=N          search N files at once (default: the processors
                           available, at most 16)
      --no-progress        no progress line on a terminal
  -                        as a FILE: standard input

      --help               this help, then exit
  -V, --version            the version, then exit

Exit status: 0 when something was found, 1 when nothing was, 2 after an error.
)";

// The message in TakeShared spells out this limit, so change both together.
constexpr unsigned kMostThreads = 1024;

std::string UsageHint(std::string_view command, std::string_view synopsis) {
  std::string hint = "Usage: loxa ";
  if (command.empty()) {
    hint += "COMMAND [OPTION]... [OPERAND]...\nTry 'loxa --help' for more information.\n";
  } else {
    hint +=
        Join({command, " ", synopsis, "\nTry 'loxa ", command, " --help' for more information.\n"});
  }
  return hint;
}

// The message comes without "loxa: " or a line break, which are added here. A null command gives
// the general usage hint, for errors met before a command is known.
Invocation Failure(std::string_view message, const Command* command) {
  Invocation invocation;
  invocation.action = Invocation::Action::Fail;
  invocation.text =
      Join({"loxa: ", message, "\n",
            command ? UsageHint(command->Name(), command->Synopsis()) : UsageHint("", "")});
  return invocation;
}

Invocation Printing(std::string text) {
  Invocation invocation;
  invocation.action = Invocation::Action::Print;
  invocation.text = std::move(text);
  return invocation;
}

std::string VersionText() { return "loxa (LOXA) " LOXA_VERSION "\n"; }

std::string OverallHelp(std::span<Command* const> commands) {
  std::string text =
      "Usage: loxa COMMAND [OPTION]... [OPERAND]...\n"
      "Find what refers to an address in real-mode x86 programs: flat images\n"
      "(.COM files, memory dumps) and MZ executables (.EXE files).\n\nCommands:\n";
  for (const Command* command : commands) {
    std::string name(command->Name());
    // Pads the name to a column of 10, so "refs" gets six spaces. A name of 10 letters would touch
    // its summary, and a longer one would be cut.
    name.resize(10, ' ');
    text += Join({"  ", name, command->Summary(), "\n"});
  }
  text +=
      "\n  loxa --help | --version | help COMMAND\n\n"
      "'loxa help COMMAND' or 'loxa COMMAND --help' lists a command's options.\n"
      "See loxa(1) for more.\n";
  return text;
}

std::string CommandHelp(const Command& command) {
  return Join(
      {"Usage: loxa ", command.Name(), " ", command.Synopsis(), "\n", command.Help(), kSharedHelp});
}

Command* FindCommand(std::span<Command* const> commands, std::string_view name) {
  for (Command* command : commands) {
    if (command->Name() == name) return command;
  }
  return nullptr;
}

// The option's name in an argument "--name" or "--name=value".
std::string_view LongName(std::string_view argument) {
  // The argument must have at least two characters; BadOption makes sure of that through isLong.
  // "--kinds=dw" gives "kinds", and without "=" the whole rest is the name.
  argument.remove_prefix(2);
  return argument.substr(0, argument.find('='));
}

// The one line for what getopt_long did not accept.
std::string BadOption(int result, const char* argument, const std::vector<option>& longs) {
  const std::string_view text = argument ? argument : "";
  const bool isLong = text.size() > 2 && text.substr(0, 2) == "--";
  // getopt_long leaves 0 here for a long name that is unknown or ambiguous, and otherwise the
  // letter or key of the option at fault.
  const int letter = optopt;
  if (result == ':') {
    if (isLong)
      return Join({"option ", Quoted(Join({"--", LongName(text)})), " requires an argument"});
    return Join(
        {"option requires an argument -- ", Quoted(std::string(1, static_cast<char>(letter)))});
  }
  if (letter == 0 && isLong) {
    const std::string_view name = LongName(text);
    int matches = 0;
    for (const option& o : longs) {
      // getopt_long accepts a long name cut short if only one option fits. "--f" begins both
      // "flat" and "follow", so it counts 2 and is ambiguous; "--foo" counts 0 and is
      // unrecognized. The null name is the list's last entry.
      if (o.name != nullptr && std::string_view(o.name).substr(0, name.size()) == name) ++matches;
    }
    if (matches > 1) return Join({"option ", Quoted(Join({"--", name})), " is ambiguous"});
    return Join({"unrecognized option ", Quoted(Join({"--", name}))});
  }
  bool known = false;  // the letter is some option's: a long one given a value
  // For "--json=1" the letter is kJson, which is found here, so the complaint is about the value
  // and not about the name.
  for (const option& o : longs) known = known || (o.name != nullptr && o.val == letter);
  if (isLong && known)
    return Join({"option ", Quoted(Join({"--", LongName(text)})), " doesn't allow an argument"});
  return Join({"invalid option -- ", Quoted(std::string(1, static_cast<char>(letter)))});
}

bool ParseThreads(const char* text, unsigned& threads) {
  char* end = nullptr;
  // strtoul would skip leading blanks and take a sign, so the first character must be a digit.
  if (*text < '0' || *text > '9') return false;
  const unsigned long value = std::strtoul(text, &end, 10);
  // A number too large for strtoul comes back as its greatest value and fails the limit too. 0 is
  // refused, although SharedOptions uses it for the default: leaving out -j is the way to get
  // that.
  if (*end != '\0' || value < 1 || value > kMostThreads) return false;
  threads = static_cast<unsigned>(value);
  return true;
}

// Takes one shared option; returns the error for a bad value, else empty.
std::string TakeShared(int key, const char* value, SharedOptions& shared) {
  switch (key) {
    case 'k':
      if (!ParseKinds(value, shared.kinds))
        return Join({"invalid kind list ", Quoted(value),
                     " (kinds: dw, call, jmp, unk, short, jcc, loop, callf, jmpf, all)"});
      break;
    case kJson:
      shared.json = true;
      break;
    case 'q':
      shared.quiet = true;
      break;
    case 'H':
      // -H and -h set the same field, so the last one given counts. The same holds for --flat and
      // --mz.
      shared.names = SharedOptions::Names::Always;
      break;
    case 'h':
      shared.names = SharedOptions::Names::Never;
      break;
    case 'r':
      shared.walk.recursive = true;
      break;
    case 'R':
      shared.walk.recursive = shared.walk.dereference = true;
      break;
    case 'L':
      // This alone does not turn on recursion, unlike -R, which sets both.
      shared.walk.dereference = true;
      break;
    case 'j':
      if (!ParseThreads(value, shared.threads))
        return Join({"invalid number of threads ", Quoted(value), " (1 to 1024)"});
      break;
    case kFlat:
      shared.image.format = ImageFormat::Flat;
      break;
    case kMz:
      shared.image.format = ImageFormat::Mz;
      break;
    case kSegments:
      // A second --segments replaces the first list and does not add to it.
      if (!ParseWordList(value, shared.image.segments))
        return Join({"invalid segment list ", Quoted(value)});
      shared.image.segmentsGiven = true;
      break;
    case 'o':
      if (!ParseHexWord(value, shared.image.flatOffset))
        return Join({"invalid offset ", Quoted(value)});
      break;
    case kNoProgress:
      shared.progress = false;
      break;
  }
  return {};
}

// Tells whether the command or TakeShared gets a key. TakeShared passes over a key that it does
// not know without an error, so a command must list each of its options in Options().
bool IsOwnKey(const Command& command, int key) {
  for (const CommandOption& own : command.Options()) {
    if (own.key == key) return true;
  }
  return false;
}

Invocation ReadCommand(Command& command, int argc, char** argv) {
  std::vector<option> longs(kSharedLong.begin(), kSharedLong.end());
  // ':' first: a missing value is told apart from an unknown option.
  std::string shorts = Join({":", kSharedShort});
  for (const CommandOption& own : command.Options()) {
    longs.push_back(
        option{own.name, own.takesValue ? required_argument : no_argument, nullptr, own.key});
    // A key below 256 is also a short letter, with a colon after it if it takes a value. Keys from
    // kCommandKeys up work by their long name alone.
    if (own.key < 256) {
      shorts += static_cast<char>(own.key);
      if (own.takesValue) shorts += ':';
    }
  }
  longs.push_back(option{nullptr, 0, nullptr, 0});

  Invocation invocation;
  invocation.shared.kinds = command.DefaultKinds();
  optind = 0;  // a fresh start of getopt's scan, argv[0] being the command
  opterr = 0;  // its messages are made here, as one line
  for (;;) {
    const int key = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (key == -1) break;
    if (key == '?' || key == ':') {
      // optind has as a rule moved past the argument at fault, so the one before it is shown. The
      // limit keeps the index inside argv when the scan has run beyond its end.
      const int at = optind > argc ? argc - 1 : optind - 1;
      return Failure(BadOption(key, argv[at], longs), &command);
    }
    // This returns at once: a bad option before --help has already failed, and one after it is not
    // looked at.
    if (key == kHelp) return Printing(CommandHelp(command));
    if (key == kVersion || key == 'V') return Printing(VersionText());
    const std::string error = IsOwnKey(command, key) ? command.TakeOption(key, optarg)
                                                     : TakeShared(key, optarg, invocation.shared);
    if (!error.empty()) return Failure(error, &command);
  }
  // getopt_long moves the operands behind the options as it scans, unless POSIXLY_CORRECT is set.
  // So "refs 10D -q a.com" leaves 10D and a.com here.
  std::vector<std::string> operands(argv + optind, argv + argc);
  const std::string error = command.TakeOperands(operands);
  if (!error.empty()) return Failure(error, &command);
  // Tested only after the command took its own operands: what is left are files. With none, -r or
  // -R searches the current folder, and otherwise standard input is read.
  if (operands.empty()) operands.push_back(invocation.shared.walk.recursive ? "." : "-");
  invocation.shared.files = std::move(operands);
  invocation.action = Invocation::Action::Run;
  // The invocation only points to the command, which also holds the options it took, so the
  // command must outlive it.
  invocation.command = &command;
  return invocation;
}

}  // namespace

Invocation ReadCommandLine(int argc, char** argv, std::span<Command* const> commands) {
  if (argc < 2) return Failure("missing command", nullptr);
  const std::string_view first = argv[1];
  if (first == "--help" || first == "help") {
    // Only "help" looks at what follows it; after "--help" the rest is ignored.
    if (first == "help" && argc > 2) {
      Command* command = FindCommand(commands, argv[2]);
      if (command == nullptr) return Failure(Join({"unknown command ", Quoted(argv[2])}), nullptr);
      if (argc > 3) return Failure(Join({"extra operand ", Quoted(argv[3])}), nullptr);
      return Printing(CommandHelp(*command));
    }
    return Printing(OverallHelp(commands));
  }
  if (first == "--version" || first == "-V") return Printing(VersionText());
  // An empty name goes on to FindCommand and is reported as an unknown command.
  if (!first.empty() && first[0] == '-')
    return Failure(Join({"unrecognized option ", Quoted(first), " before the command"}), nullptr);
  Command* command = FindCommand(commands, first);
  if (command == nullptr) return Failure(Join({"unknown command ", Quoted(first)}), nullptr);
  // Moved by one, so that the command's name stands where getopt expects the program's and is
  // skipped.
  return ReadCommand(*command, argc - 1, argv + 1);
}

int LoxaMain(int argc, char** argv) {
  if (!HoldClosedStandardStreams()) return 2;
  // Every command, in the order that --help lists them.
  RefsCommand refs;
  MapCommand map;
  EntriesCommand entries;
  Command* const commands[] = {&refs, &map, &entries};
  const Invocation invocation = ReadCommandLine(argc, argv, commands);
  switch (invocation.action) {
    case Invocation::Action::Run:
      return RunCommand(*invocation.command, invocation.shared);
    case Invocation::Action::Print: {
      StreamWriter out(1, 4096);
      out.Put(invocation.text);
      // Help that could not be written, for example to a full disk, must not end with status 0, so
      // the reason goes to standard error and the status is 2.
      if (out.Flush()) return 0;
      StreamWriter err(2, 512);
      err.Put(Join({"loxa: write error: ", out.Reason(), "\n"}));
      err.Flush();
      return 2;
    }
    case Invocation::Action::Fail:
      // Only a failure gets past the switch, to the error text and status 2 below.
      break;
  }
  StreamWriter err(2, 4096);
  err.Put(invocation.text);
  err.Flush();
  return 2;
}

}  // namespace loxa
