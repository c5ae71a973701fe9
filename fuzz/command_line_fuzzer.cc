// loxa's command line on any arguments (the input split at NUL bytes): it
// never fails to decide, a bad command line is said in one line and the
// usage hint, and every address it takes is the one the rules give, worked
// out here plainly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "loxa/address.h"
#include "loxa/command_line.h"
#include "loxa/refs.h"

namespace {

// The rules of a hexadecimal word: "0x" before or "h" after, at least one
// hex digit, a value that fits in 16 bits. -1 when the text breaks them.
long Word(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
    text.remove_prefix(2);
  } else if (!text.empty() && (text.back() | 0x20) == 'h') {
    text.remove_suffix(1);
  }
  if (text.empty()) return -1;
  unsigned long value = 0;
  for (const char c : text) {
    const int lower = c | 0x20;
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (lower >= 'a' && lower <= 'f') {
      digit = lower - 'a' + 10;
    } else {
      return -1;
    }
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFFFF) return -1;
  }
  return static_cast<long>(value);
}

void CheckAddress(std::string_view text) {
  loxa::Address address;
  const bool parsed = loxa::ParseAddress(text, address);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    const long offset = Word(text);
    if (parsed != (offset >= 0) || (parsed && (address.hasSegment || address.offset != offset)))
      __builtin_trap();
    return;
  }
  const long segment = Word(text.substr(0, colon)), offset = Word(text.substr(colon + 1));
  const bool expected = segment >= 0 && offset >= 0;
  if (parsed != expected) __builtin_trap();
  if (parsed && (!address.hasSegment || address.segment != segment || address.offset != offset))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = {"loxa"};
  std::string current;
  for (std::size_t i = 0; i < size && arguments.size() < 24; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  arguments.push_back(current);
  for (std::size_t i = 1; i < arguments.size(); ++i) CheckAddress(arguments[i]);

  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  loxa::RefsCommand refs;
  loxa::Command* const commands[] = {&refs};
  const loxa::Invocation invocation =
      loxa::ReadCommandLine(static_cast<int>(arguments.size()), argv.data(), commands);
  switch (invocation.action) {
    case loxa::Invocation::Action::Fail: {
      // "loxa: ..." and the two lines of the hint.
      std::size_t lines = 0;
      for (const char c : invocation.text) lines += c == '\n';
      if (invocation.text.rfind("loxa: ", 0) != 0 || lines != 3 || invocation.text.back() != '\n')
        __builtin_trap();
      break;
    }
    case loxa::Invocation::Action::Print:
      if (invocation.text.empty()) __builtin_trap();
      break;
    case loxa::Invocation::Action::Run:
      if (invocation.command != &refs || invocation.shared.files.empty()) __builtin_trap();
      break;
  }
  return 0;
}
