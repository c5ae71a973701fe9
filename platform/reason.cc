#include "platform/reason.h"

#include <string.h>

namespace loxa {

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r, safe on many threads: it returns the text, which
  // may or may not lie in the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace loxa
