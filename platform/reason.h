#pragma once

// The reason of a failed system call as the system words it.

#include <string>

namespace loxa {

// The text of an errno value, e.g. "No such file or directory".
std::string ErrorText(int error);

}  // namespace loxa
