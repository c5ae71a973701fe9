#include "driver/driver.h"

#include <sysexits.h>

#include "platform/channels.h"
#include "search/search.h"
#include "version.h"

namespace loxa {

// Without an offset argument a first "+" or "-" steps from 100h, the offset
// that such a run uses.
std::int32_t CurrentValue = 0x100;
std::string_view AddressText;
int ArgumentCount = 0;
char** Arguments = nullptr;

namespace {

// What the end of the program tells its caller: 0 but for a search that
// could not be made (the file, the offset or the address argument).
int exitStatus = 0;

constexpr std::string_view kBanner[] = {
    "",
    "",
    "    LOXA - Find Reference Utility",
    "    Version " LOXA_VERSION,
    "    Lists the data words, near calls and jumps that refer to an address",
    "",
};

constexpr std::string_view kUsage[] = {
    "   Use ==> BRISO filename [offset] [addr]",
    "",
    "     Reference flags displayed...",
    "",
    "       DW - Reference appears to belong to a DW   pseudo opcode",
    "      JMP - Reference appears to belong to a JMP  (opcode = 0E9H)",
    "     CALL - Reference appears to belong to a CALL (opcode = 0E8H)",
    "      unk - Reference found but type cannot be determined",
    "",
    "     LOXA is optimized for .COM files.  If offset is not given,",
    "     all references are presumed to be addressed 100H greater than",
    "     the offset into the input file.",
    "",
    "     If the addr option is given, then LOXA will find references",
    "     to that address and end.  In this case, I/O re-direction is",
    "     enabled and the references will be in a single column.",
};

template <std::size_t N>
void WriteLines(const std::string_view (&lines)[N]) {
  for (const std::string_view line : lines) {
    Write(line);
    WriteLineEnd();
  }
}

unsigned char ToUpper(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 'a' && code <= 'z' ? static_cast<unsigned char>(code - 0x20) : code;
}

// CurrentValue moved by one, wrapping within 32 bits.
std::int32_t Stepped(std::int32_t value, std::uint32_t step) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + step);
}

// One pass of the address loop: settles the offset and the address text,
// answers an invalid address, or searches.
void RunPass() {
  if (ArgumentCount >= 2) {
    ParseHex(Arguments[2]);
    if (CurrentValue < 0 || CurrentValue > 0xFFFF) {
      Write(" Invalid offset: ");
      WriteName(Arguments[2]);
      WriteLineEnd();
      Done = true;
      exitStatus = EX_USAGE;
      return;
    }
    Offset = static_cast<std::uint16_t>(CurrentValue);
  } else {
    Offset = 0x100;
  }

  if (SingleAddressMode) {
    AddressText = std::string_view(Arguments[3]).substr(0, 4);
    SwitchToStandardStreams();
  } else {
    InteractiveStep();
  }

  if (AddressText == "+") {
    CurrentValue = Stepped(CurrentValue, 1);
  } else if (AddressText == "-") {
    CurrentValue = Stepped(CurrentValue, 0xFFFFFFFFu);
  } else {
    ParseHex(AddressText);
  }

  if (CurrentValue == InvalidValue) {
    Write(" Invalid address: ");
    Write(AddressText);
    Write(", Hit enter");
    SkipRestOfLine();
    // An invalid answer in the dialogue is followed by the next prompt; the
    // address argument has no second chance.
    if (SingleAddressMode) exitStatus = EX_USAGE;
  } else {
    WriteLineEnd();
    if (AddressText.empty()) {
      Done = true;
      if (SingleAddressMode) exitStatus = EX_USAGE;  // an empty argument: no search
    } else {
      TargetAddress = static_cast<std::uint16_t>(CurrentValue);
      SearchFile();
      if (Done) exitStatus = EX_NOINPUT;  // the file could not be opened
    }
  }

  if (SingleAddressMode) Done = true;
}

}  // namespace

void ParseHex(std::string_view text) {
  std::uint32_t value = 0;
  for (const char c : text) {
    if (value == 0xFFFFFFFFu) break;
    const unsigned char upper = ToUpper(c);
    std::uint32_t digit;
    if (upper >= '0' && upper <= '9') {
      digit = upper - '0';
    } else if (upper >= 'A' && upper <= 'F') {
      digit = upper - 'A' + 10u;
    } else {
      value = 0xFFFFFFFFu;
      break;
    }
    value = (value << 4) + digit;
  }
  CurrentValue = static_cast<std::int32_t>(value);
  // Negative values, InvalidValue among them, are not above FFFFh.
  if (CurrentValue > 0xFFFF) CurrentValue = InvalidValue;
}

bool NameIsExe(std::string_view name) {
  for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
    if (name[i] == '.' && ToUpper(name[i + 1]) == 'E' && ToUpper(name[i + 2]) == 'X' &&
        ToUpper(name[i + 3]) == 'E')
      return true;
  }
  return false;
}

int RunProgram(int argc, char** argv) {
  StartConsole();
  ArgumentCount = argc - 1;
  Arguments = argv;

  WriteLines(kBanner);
  if (ArgumentCount < 1 || ArgumentCount > 3) {
    WriteLines(kUsage);
    FinishChannels();
    return 0;
  }

  InputName = Arguments[1];
  IsExe = NameIsExe(InputName);
  SingleAddressMode = ArgumentCount == 3;
  Done = false;
  exitStatus = 0;
  while (!Done) RunPass();

  FinishChannels();
  return exitStatus;
}

}  // namespace loxa
