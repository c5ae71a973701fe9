/*
 * Two strings, the start-up banner and the usage text, stand here as inline constants, so the
 * sources that include the header share one object of each. They are data for comparison with
 * program output, so a changed space or line end changes what matches.
 */
#pragma once

// What the program writes on its own, byte for byte, as the tests expect it.

#include <string>

#include "search/heading_for_tests.h"

namespace loxa::e2e {

// LOXA_TEST_VERSION is joined to its neighbours by the preprocessor's rules for adjacent literals,
// so it has to expand to a string literal, not a number.
inline const std::string kBanner =
    "\r\n\r\n    LOXA - Find Reference Utility\r\n    Version " LOXA_TEST_VERSION
    "\r\n    Lists the data words, near calls and jumps that refer to an address\r\n\r\n";

inline const std::string kUsage =
    "   Use ==> BRISO filename [offset] [addr]\r\n"
    "\r\n"
    "     Reference flags displayed...\r\n"
    "\r\n"
    "       DW - Reference appears to belong to a DW   pseudo opcode\r\n"
    "      JMP - Reference appears to belong to a JMP  (opcode = 0E9H)\r\n"
    "     CALL - Reference appears to belong to a CALL (opcode = 0E8H)\r\n"
    "      unk - Reference found but type cannot be determined\r\n"
    "\r\n"
    "     LOXA is optimized for .COM files.  If offset is not given,\r\n"
    "     all references are presumed to be addressed 100H greater than\r\n"
    "     the offset into the input file.\r\n"
    "\r\n"
    "     If the addr option is given, then LOXA will find references\r\n"
    "     to that address and end.  In this case, I/O re-direction is\r\n"
    "     enabled and the references will be in a single column.\r\n";

using testing::Heading;

}  // namespace loxa::e2e
