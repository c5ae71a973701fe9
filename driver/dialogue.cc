#include "driver/driver.h"
#include "platform/channels.h"

namespace loxa {

namespace {
char answer[4];  // the part of the typed line that counts
}  // namespace

void InteractiveStep() {
  WriteLineEnd();
  WriteLineEnd();
  Write(" Address: ");
  const std::size_t length = ReadText(answer, sizeof answer);
  SkipRestOfLine();
  AddressText = std::string_view(answer, length);
}

}  // namespace loxa
