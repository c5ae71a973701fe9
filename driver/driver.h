#pragma once

// The command driver: start-up, the banner and usage screen, the command line
// `filename [offset] [addr]`, and the address loop whose passes settle one
// address each and hand it to the search.
//
// The values below are program-wide and live for the whole run; the search
// reads them directly.

#include <cstdint>
#include <string_view>

namespace loxa {

// The result of the latest ParseHex or "+"/"-" step: an address 0 to FFFFh,
// InvalidValue for a text that is no address, or another negative value.
extern std::int32_t CurrentValue;
inline constexpr std::int32_t InvalidValue = -1;

extern std::uint16_t Offset;         // the address of the image's first byte
extern std::uint16_t TargetAddress;  // the address searched for
extern bool IsExe;                   // the input name holds ".EXE"
extern bool Done;                    // ends the address loop after this pass

// The address text of the current pass: at most four characters, a view into
// the address argument or into the typed answer.
extern std::string_view AddressText;

// The command line as the program was given it: ArgumentCount counts the
// arguments after the program's name, Arguments[1] is the first of them.
extern int ArgumentCount;
extern char** Arguments;

// Three arguments search once and write to standard output; one or two run
// the dialogue on the console.
inline bool SingleAddressMode() { return ArgumentCount == 3; }

// The file to search, exactly as typed.
inline const char* InputName() { return Arguments[1]; }

// Leaves in CurrentValue the value of a hexadecimal text: digits 0-9, A-F in
// either case, nothing else, at most FFFFh; InvalidValue otherwise. Digits
// beyond the eighth push the first ones out at the top. The empty text gives 0.
void ParseHex(std::string_view text);

// True when the name holds ".EXE" anywhere, its letters in either case.
bool NameIsExe(std::string_view name);

// The dialogue's step of a pass: prompts on the console and takes the first
// four characters of the answer as AddressText, dropping the rest of the line.
void InteractiveStep();

// The main routine. Returns the exit status of a normal end.
int RunProgram(int argc, char** argv);

}  // namespace loxa
