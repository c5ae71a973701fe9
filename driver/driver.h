#pragma once

// The command driver: start-up, the banner and usage screen, the command line
// `filename [offset] [addr]`, and the address loop whose passes settle one
// address each and hand it to the search.
//
// The values below, and those in search/pass.h that the driver settles for
// the search, are program-wide and live for the whole run.

#include <cstdint>
#include <string_view>

#include "search/pass.h"

namespace loxa {

// The result of the latest ParseHex or "+"/"-" step: an address 0 to FFFFh;
// above it once "+" answers have stepped past FFFFh (10000h searches 0000h,
// its low 16 bits);
// InvalidValue for a text that is no address, or another negative value.
extern std::int32_t CurrentValue;
inline constexpr std::int32_t InvalidValue = -1;

// The address text of the current pass: at most four characters, a view into
// the address argument or into the typed answer.
extern std::string_view AddressText;

// The command line as the program was given it: ArgumentCount counts the
// arguments after the program's name, Arguments[1] is the first of them.
// Three arguments make SingleAddressMode; one or two the dialogue.
extern int ArgumentCount;
extern char** Arguments;

// Leaves in CurrentValue the value of a hexadecimal text of digits 0-9 and
// A-F in either case. The empty text gives 0. Digits beyond the eighth push
// the first ones out at the top. Any other character, or a value from 10000h
// to 7FFFFFFFh, gives InvalidValue; eight digits or more can also leave
// another negative value (80000000h to FFFFFFFEh), which is no address either.
void ParseHex(std::string_view text);

// True when the name holds ".EXE" anywhere, its letters in either case.
bool NameIsExe(std::string_view name);

// The dialogue's step of a pass: prompts on the console and takes the first
// four characters of the answer as AddressText, dropping the rest of the line.
void InteractiveStep();

// The main routine. Returns the exit status of a normal end: 0, but
// EX_NOINPUT (66) when the file could not be opened, and EX_USAGE (64) for
// an invalid offset and, in single-address mode, for an invalid or empty
// address argument.
int RunProgram(int argc, char** argv);

}  // namespace loxa
