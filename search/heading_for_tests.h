#pragma once

// For tests: the heading that a search pass writes before its entries, byte
// for byte: a line end, the heading line, its line end and an empty line.

#include <string>

namespace loxa::testing {

// target, offset and load are four hexadecimal digits each; load is given
// for an .EXE file only.
inline std::string Heading(const std::string& target, const std::string& name,
                           const std::string& offset = "0100", const std::string& load = "") {
  return "\r\nReferences to: " + target + "H found in " + name + ", Offset: " + offset +
         (load.empty() ? "" : ", Load Image Offset: " + load) + "\r\n\r\n";
}

}  // namespace loxa::testing
