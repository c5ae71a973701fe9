#include "platform/console.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/system.h"
#include "platform/terminal.h"

namespace loxa {

namespace {

// ---- Characters --------------------------------------------------------

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length that a UTF-8 sequence led by this byte has, or 0 when the byte
// leads none.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The code point of a UTF-8 sequence of n bytes, lead and continuations
// given, or -1 when it is overlong, a surrogate or beyond U+10FFFF.
long CodePoint(const unsigned char* bytes, std::size_t n) {
  static constexpr long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  long point = bytes[0] & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) point = point << 6 | (bytes[i] & 0x3F);
  if (point < kLeast[n] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return -1;
  return point;
}

// The bytes of the character at the start of text: a whole, valid UTF-8
// sequence, or else one byte.
std::size_t CharacterLength(const unsigned char* text, std::size_t size) {
  const std::size_t n = SequenceLength(text[0]);
  if (n == 0 || n > size) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if (!IsContinuation(text[i])) return 1;
  return CodePoint(text, n) < 0 ? 1 : n;
}

// The columns that the terminal gives a character of n bytes: wcwidth under
// the user's LC_CTYPE, one where that is unknown (a byte that is no UTF-8,
// or a locale that does not know the character).
int Columns(const unsigned char* bytes, std::size_t n) {
  if (n == 1) return bytes[0] >= 0x20 && bytes[0] != 0x7F ? 1 : 0;
  static bool localeSet = false;
  if (!localeSet) {
    std::setlocale(LC_CTYPE, "");
    localeSet = true;
  }
  const int columns = wcwidth(static_cast<wchar_t>(CodePoint(bytes, n)));
  return columns < 0 ? 1 : columns;
}

// ---- The screen --------------------------------------------------------

bool PutRaw(Console& console, std::string_view text) { return PutText(console.out, text); }

void ForgetRow(Console& console) {
  console.rowLength = 0;
  console.rowKnown = true;
}

bool NewRow(Console& console) {
  console.column = 0;
  ForgetRow(console);
  return PutRaw(console, "\r\n");
}

// Where a character of `columns` columns lands on rows of `width`: whether
// it is too wide for what is left of the row and starts the next one, and
// whether it fills the row, so that the cursor moves on to the next one.
struct Landing {
  bool rowBefore;
  bool rowAfter;
};

Landing Land(int column, int columns, int width) {
  const bool before = columns > 0 && column > 0 && column + columns > width;
  return {before, (before ? 0 : column) + columns >= width};
}

// Writes one character of n bytes that takes `columns` columns.
bool PutCharacter(Console& console, const unsigned char* bytes, std::size_t n, int columns) {
  const Landing landing = Land(console.column, columns, console.width);
  if (landing.rowBefore && !NewRow(console)) return false;
  if (!PutRaw(console, std::string_view(reinterpret_cast<const char*>(bytes), n))) return false;
  if (console.rowLength + n <= kRowCapacity) {
    std::memcpy(console.row + console.rowLength, bytes, n);
    console.rowLength += n;
  } else {
    console.rowKnown = false;
  }
  console.column += columns;
  return !landing.rowAfter || NewRow(console);
}

// Draws the current row again from its start, as the console knows it.
bool RedrawRow(Console& console) {
  if (!console.rowKnown) return true;
  return PutRaw(console, "\r") &&
         PutRaw(console, std::string_view(console.row, console.rowLength)) &&
         PutRaw(console, "\x1b[K");
}

// What the terminal may have done meanwhile: changed its size, or shown
// other programs' output while this one was stopped.
bool CatchUp(Console& console) {
  if (console.inFd < 0) return true;
  if (TakeResized()) {
    console.width = RowWidth(TerminalWidth(console.inFd));
    if (console.column >= console.width && !NewRow(console)) return false;
  }
  if (TakeContinued()) {
    // What was still pending goes out first, then the row as it stands.
    if (!FlushChannel(console.out) || !RedrawRow(console)) return false;
  }
  return true;
}

// ---- Keys --------------------------------------------------------------

// The next key without taking it, reading more from the terminal when none
// is waiting.
unsigned char PeekKey(Console& console, const Where& where) {
  while (console.keyStart == console.keyEnd) {
    if (!FlushChannel(console.out)) Fatal(ErrorCode::Write, where);
    // Put back when the program was continued in the background.
    if (!EnterConsoleMode()) Fatal(ErrorCode::Terminal, where);
    const ssize_t n = Sys.read(console.inFd, console.keys, sizeof console.keys);
    if (n < 0 && errno == EINTR) {
      if (!CatchUp(console)) Fatal(ErrorCode::Write, where);
      continue;
    }
    // A terminal never ends its input; nothing read means it has gone away.
    if (n <= 0) Fatal(ErrorCode::Read, where);
    console.keyStart = 0;
    console.keyEnd = static_cast<std::size_t>(n);
    if (!CatchUp(console)) Fatal(ErrorCode::Write, where);
  }
  return static_cast<unsigned char>(console.keys[console.keyStart]);
}

unsigned char NextKey(Console& console, const Where& where) {
  const unsigned char key = PeekKey(console, where);
  ++console.keyStart;
  return key;
}

// Passes over what follows an ESC that has been taken: a control sequence
// (ESC [, parameters, final byte) or a single shift (ESC O and a key), whole.
// A key that no such sequence may hold is left to be handled as itself, so a
// lone ESC, or ESC and an ordinary key, loses nothing but the ESC.
void SkipEscape(Console& console, const Where& where) {
  const unsigned char kind = PeekKey(console, where);
  if (kind != '[' && kind != 'O') return;
  ++console.keyStart;
  for (;;) {
    const unsigned char key = PeekKey(console, where);
    if (key >= 0x40 && key <= 0x7E) {  // the final byte
      ++console.keyStart;
      return;
    }
    if (kind == 'O' || key < 0x20 || key > 0x3F) return;
    ++console.keyStart;  // a parameter or intermediate byte
  }
}

// Takes the rest of a character whose first byte, from 80h up, has been
// taken into bytes[0]. Returns its length, or 0 for a control character or
// a broken sequence, which are dropped.
std::size_t TakeCharacter(Console& console, unsigned char* bytes, const Where& where) {
  const std::size_t n = SequenceLength(bytes[0]);
  std::size_t have = 1;
  while (have < n && IsContinuation(PeekKey(console, where)))
    bytes[have++] = NextKey(console, where);
  if (have == 1) {
    // No UTF-8: a byte of another character set, one column; 80h to 9Fh are
    // its control characters.
    return bytes[0] >= 0xA0 ? 1 : 0;
  }
  if (have < n) return 0;
  const long point = CodePoint(bytes, n);
  return point >= 0xA0 ? n : 0;  // U+0080 to U+009F are control characters
}

// ---- The line ----------------------------------------------------------

// Where the cursor stands after the first `length` bytes of the answer,
// laid out from where it began as PutCharacter lays them out.
struct Layout {
  int rows = 0;              // rows below the one where the answer began
  int column = 0;            // the cursor's column
  std::size_t rowStart = 0;  // the first byte of the answer on the cursor's row
};

Layout LayOut(const Console& console, std::size_t length) {
  Layout at;
  at.column = console.prefixColumn;
  const auto* line = reinterpret_cast<const unsigned char*>(console.line);
  for (std::size_t i = 0; i < length;) {
    const std::size_t n = CharacterLength(line + i, length - i);
    const int columns = Columns(line + i, n);
    const Landing landing = Land(at.column, columns, console.width);
    if (landing.rowBefore) {
      ++at.rows;
      at.column = 0;
      at.rowStart = i;
    }
    i += n;
    at.column += columns;
    if (landing.rowAfter) {
      ++at.rows;
      at.column = 0;
      at.rowStart = i;
    }
  }
  return at;
}

// The start of the answer's last character.
std::size_t LastCharacterStart(const Console& console) {
  const auto* line = reinterpret_cast<const unsigned char*>(console.line);
  std::size_t start = 0;
  for (std::size_t i = 0; i < console.length; i += CharacterLength(line + i, console.length - i))
    start = i;
  return start;
}

// Rebuilds the text of the cursor's row for an answer laid out as `at`.
void RebuildRow(Console& console, const Layout& at) {
  std::size_t n = 0;
  if (at.rows == 0) {
    std::memcpy(console.row, console.prefix, console.prefixLength);
    n = console.prefixLength;
  }
  const std::size_t tail = console.length - at.rowStart;
  std::memcpy(console.row + n, console.line + at.rowStart, tail);
  console.rowLength = n + tail;
  console.rowKnown = console.prefixKnown || at.rows > 0;
}

// Backspace: removes the answer's last character from the line and the
// screen.
bool EraseLast(Console& console) {
  if (console.length == 0) return true;
  const Layout before = LayOut(console, console.length);
  console.length = LastCharacterStart(console);
  const Layout after = LayOut(console, console.length);
  RebuildRow(console, after);
  console.column = after.column;
  if (after.rows < before.rows) {
    // It began on the row above: up there, and blank it to the row's end.
    char sequence[32];
    const int n =
        std::snprintf(sequence, sizeof sequence, "\x1b[A\x1b[%dG\x1b[K", after.column + 1);
    return PutRaw(console, std::string_view(sequence, static_cast<std::size_t>(n)));
  }
  const int columns = before.column - after.column;
  if (columns == 0) return RedrawRow(console);  // a combining mark: draw its base anew
  static constexpr std::string_view kBack = "\b\b\b\b", kBlank = "    ";
  const auto c = static_cast<std::size_t>(columns);
  return PutRaw(console, kBack.substr(0, c)) && PutRaw(console, kBlank.substr(0, c)) &&
         PutRaw(console, kBack.substr(0, c));
}

bool AddCharacter(Console& console, const unsigned char* bytes, std::size_t n) {
  if (console.length + n > kConsoleLineCapacity) return true;  // not taken
  std::memcpy(console.line + console.length, bytes, n);
  console.length += n;
  return PutCharacter(console, bytes, n, Columns(bytes, n));
}

}  // namespace

bool ConsoleWrite(Console& console, std::string_view text) {
  if (!CatchUp(console)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = bytes[i];
    if (byte == '\r' || byte == '\n') {
      if (byte == '\r') console.column = 0;
      ForgetRow(console);
      if (!PutRaw(console, text.substr(i, 1))) return false;
      ++i;
      continue;
    }
    const std::size_t n = CharacterLength(bytes + i, text.size() - i);
    if (!PutCharacter(console, bytes + i, n, Columns(bytes + i, n))) return false;
    i += n;
  }
  return true;
}

bool ConsoleWriteName(Console& console, std::string_view name) {
  if (!CatchUp(console)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char byte = bytes[i];
    const std::size_t n = CharacterLength(bytes + i, name.size() - i);
    bool written;
    if (byte < 0x20 || byte == 0x7F) {
      const unsigned char shown[] = {'^', static_cast<unsigned char>(byte ^ 0x40)};
      written = PutCharacter(console, shown, 1, 1) && PutCharacter(console, shown + 1, 1, 1);
    } else if ((n == 1 && byte >= 0x80 && byte < 0xA0) ||
               (n == 2 && byte == 0xC2 && bytes[i + 1] < 0xA0)) {
      static constexpr unsigned char kUnknown = '?';
      written = PutCharacter(console, &kUnknown, 1, 1);
    } else {
      written = PutCharacter(console, bytes + i, n, Columns(bytes + i, n));
    }
    if (!written) return false;
    i += n;
  }
  return true;
}

void EditConsoleLine(Console& console, const Where& where) {
  console.length = 0;
  std::memcpy(console.prefix, console.row, console.rowLength);
  console.prefixLength = console.rowLength;
  console.prefixKnown = console.rowKnown;
  console.prefixColumn = console.column;
  for (;;) {
    unsigned char bytes[4] = {NextKey(console, where)};
    const unsigned char key = bytes[0];
    bool written = true;
    if (key == '\r' || key == '\n') {
      if (!NewRow(console) || !FlushChannel(console.out)) Fatal(ErrorCode::Write, where);
      return;
    }
    if (key == 0x7F || key == '\b') {
      written = EraseLast(console);
    } else if (key == 0x1B) {
      SkipEscape(console, where);
    } else if (key >= 0x20 && key < 0x7F) {
      written = AddCharacter(console, bytes, 1);
    } else if (key >= 0x80) {
      const std::size_t n = TakeCharacter(console, bytes, where);
      if (n > 0) written = AddCharacter(console, bytes, n);
    }
    // Other control keys are passed over.
    if (!written) Fatal(ErrorCode::Write, where);
  }
}

}  // namespace loxa
