/*
 * Storage and starting values for the state a pass shares.
 */
#include "search/pass.h"

namespace loxa {

const char* InputName = "";
bool IsExe = false;
bool SingleAddressMode = false;
std::uint16_t Offset = 0x100;
std::uint16_t TargetAddress = 0;
bool Done = false;

}  // namespace loxa
