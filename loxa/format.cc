/*
 * Turns numbers, raw bytes and file names into output text. Utf8Length is the base for names:
 * IsUtf8 steps through a text with it, JsonName uses that answer to choose between a string and
 * Base64, and ShownName uses it to keep whole characters together. The Put functions neither check
 * for room nor write a terminating NUL, so the caller needs a large enough buffer and must use the
 * returned end.
 */
#include "loxa/format.h"

namespace loxa {

// Adds up the sizes first so that the text is allocated at most once.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view part : parts) text.append(part);
  return text;
}

// Needs room for 2 * count characters.
char* PutHexBytes(char* out, const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 15];
  }
  return out;
}

// Division yields the lowest digit first, so the digits are collected and then copied backwards:
// 407 is stored as 7, 0, 4.
char* PutDecimal(char* out, std::uint64_t value) {
  char digits[kMostDecimalDigits];
  std::size_t n = 0;
  // The body runs before the test, so 0 still gives one digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t Utf8Length(const unsigned char* text, std::size_t size) {
  // Reads a byte without looking at size, so callers must pass at least one.
  const unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first and keeps text[1] inside the text.
  if (size < length || text[1] < low || text[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Length(bytes + i, text.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "foo" is 0x666F6F, which splits into 25, 38, 61 and 47, or "Zm9v".
    const unsigned group = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8 | in[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "f" gives 25 and 32, then padding, "Zg==".
    const unsigned group = unsigned{in[i]} << 16 | (rest == 2 ? unsigned{in[i + 1]} << 8 : 0u);
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::string JsonName(std::string_view name) {
  if (!IsUtf8(name)) return Join({"{\"bytes\": \"", Base64(name), "\"}"});
  std::string text = "\"";
  for (const char c : name) {
    // char may be signed; without this, bytes from 0x80 up could compare below 0x20 and be
    // escaped.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\b':
        text += "\\b";
        break;
      case '\f':
        text += "\\f";
        break;
      default:
        if (byte < 0x20) {
          static constexpr char kDigits[] = "0123456789abcdef";
          text += "\\u00";
          text += kDigits[byte >> 4];
          text += kDigits[byte & 15];
        } else {
          text += c;
        }
    }
  }
  text += '"';
  return text;
}

std::string Quoted(std::string_view text) { return Join({"'", ShownName(text, true), "'"}); }

std::string ShownName(std::string_view name, bool terminal) {
  if (!terminal) return std::string(name);
  std::string shown;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char byte = bytes[i];
    const std::size_t n = Utf8Length(bytes + i, name.size() - i);
    // Flipping bit 0x40 gives the letter: 0x0A becomes J and 0x7F becomes "?".
    if (byte < 0x20 || byte == 0x7F) {
      shown += '^';
      shown += static_cast<char>(byte ^ 0x40);
    } else if ((n == 0 && byte < 0xA0) || (n == 2 && byte == 0xC2 && bytes[i + 1] < 0xA0)) {
      shown += '?';  // a C1 control, alone or encoded
    } else {
      shown.append(name.data() + i, n == 0 ? 1 : n);
    }
    // A malformed byte is passed singly, so reading resumes at the next one.
    i += n == 0 ? 1 : n;
  }
  return shown;
}

}  // namespace loxa
