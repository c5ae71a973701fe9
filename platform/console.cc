#include "platform/console.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/output.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace loxa {

namespace {

// Enough for any row the program writes: 80 columns of up to four bytes.
constexpr std::size_t kRowCapacity = 4 * kScreenColumns + 16;

// What a line's rows show: the text of the row before the answer, then the
// answer.
constexpr std::size_t kDrawnCapacity = kRowCapacity + kConsoleLineCapacity;

struct Console {
  OutputChannel out;
  char buffer[4096];
  int keysFd = -1;               // the terminal, read key by key; -1 without one
  StreamInput* lines = nullptr;  // without a terminal: where lines come from
  // Whether `lines` is a terminal in its own mode, which has echoed what it
  // gave: -1 until the first line is read.
  int echoedByLines = -1;
  bool dumb = false;               // the terminal knows no control sequences
  bool characterSetKnown = false;  // utf8 and widthLocale have been learnt
  bool utf8 = true;                // characters are UTF-8, else single bytes
  locale_t widthLocale = nullptr;  // where wcwidth is asked, when not the user's
  locale_t cUtf8 = nullptr;        // C.UTF-8, once it was needed

  int width = kScreenColumns;  // columns of a row
  int column = 0;              // the cursor's column, 0 at the start of a row

  // The text on the current row, from its first column, as drawn; not known
  // when it would not fit.
  char row[kRowCapacity];
  std::size_t rowLength = 0;
  bool rowKnown = true;

  // The same row as far as it has been written out to the terminal.
  char sentRow[kRowCapacity];
  std::size_t sentRowLength = 0;
  bool sentRowKnown = true;

  // The line typed last, and how much of it the program has taken.
  char line[kConsoleLineCapacity];
  std::size_t length = 0;
  std::size_t taken = 0;
  bool pending = false;  // a line has been read and not yet discarded

  // While a line is typed: the text of the row before it (blanks when that
  // row was not known).
  bool editing = false;
  char prefix[kRowCapacity];
  std::size_t prefixLength = 0;

  int peeked = -1;                  // a key read and not yet taken
  unsigned long continuesSeen = 0;  // the continues that the screen has caught up with
  unsigned long rowSentAt = 0;      // the continues when the row was last begun again
};

Console console;

// The width of a row for a terminal of the given width.
int RowWidth(int terminalColumns) {
  return terminalColumns < kScreenColumns ? terminalColumns : kScreenColumns;
}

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

// The character set of the user's LC_CTYPE. C and POSIX say nothing of the
// terminal, which nowadays is UTF-8: there UTF-8 is assumed and measured
// under C.UTF-8, when the system has it. Learnt when the first byte from
// 80h up is written or typed, so that a run in plain ASCII loads no locale.
void LearnCharacterSet() {
  const char* name = std::setlocale(LC_CTYPE, "");
  const bool plain = !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
  console.utf8 = plain || std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (plain && !console.cUtf8)
    console.cUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  console.widthLocale = plain ? console.cUtf8 : nullptr;
  console.characterSetKnown = true;
}

// Whether characters are UTF-8, learning the character set on first use.
bool Utf8() {
  if (!console.characterSetKnown) LearnCharacterSet();
  return console.utf8;
}

// The bytes of the character at the start of text: a whole, valid UTF-8
// sequence, or else one byte.
std::size_t CharacterLength(const unsigned char* text, std::size_t size) {
  if (text[0] < 0x80 || !Utf8()) return 1;
  const std::size_t n = SequenceLength(text[0]);
  if (n == 0 || n > size) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if (!IsContinuation(text[i])) return 1;
  return CodePoint(text, n) < 0 ? 1 : n;
}

// How a character reaches the screen.
enum class Shown { Itself, Caret, Unknown };

Shown ShownAs(const unsigned char* bytes, std::size_t n) {
  const unsigned char lead = bytes[0];
  if (n == 1 && (lead < 0x20 || lead == 0x7F)) return Shown::Caret;
  if (n == 1 && lead >= 0x80 && lead < 0xA0) return Shown::Unknown;      // C1, or no UTF-8
  if (n == 2 && lead == 0xC2 && bytes[1] < 0xA0) return Shown::Unknown;  // U+0080 to U+009F
  return Shown::Itself;
}

// The columns that the terminal gives a printable character of n bytes:
// one for a single byte; wcwidth for a UTF-8 sequence, one where that is
// unknown.
int Columns(const unsigned char* bytes, std::size_t n) {
  if (n == 1) return 1;
  const auto point = static_cast<wchar_t>(CodePoint(bytes, n));
  int columns;
  if (console.widthLocale) {
    const locale_t previous = uselocale(console.widthLocale);
    columns = wcwidth(point);
    uselocale(previous);
  } else {
    columns = wcwidth(point);
  }
  return columns < 0 ? 1 : columns;
}

// ---- The screen --------------------------------------------------------

// The dialogue drawn from the background would write over the shell's line:
// it waits for the foreground first. Before the dialogue (the banner of a
// single search, the usage screen) the terminal's own rule for background
// writes (TOSTOP) holds, as for any program.
void WaitToDraw() {
  if (console.keysFd >= 0 && ConsoleModeWanted()) WaitForForeground();
}

// Writes "\r" and the first part of the current row again, as far as the
// first `done` bytes of what is pending take it: after a stop the shell's
// lines stand between that part and the rest, which then follows it on a
// row of its own. Passed over when that part is not known.
bool SendRowAgain(std::size_t done) {
  const char* pending = console.out.buffer;
  std::size_t from = done;
  while (from > 0 && pending[from - 1] != '\n') --from;
  const bool withSent = from == 0;
  if (withSent && !console.sentRowKnown) return true;
  char text[1 + 2 * kRowCapacity];
  const std::size_t before = withSent ? console.sentRowLength : 0;
  if (1 + before + (done - from) > sizeof text) return true;
  text[0] = '\r';
  std::memcpy(text + 1, console.sentRow, before);
  std::memcpy(text + 1 + before, pending + from, done - from);
  OutputChannel again{console.out.fd, text, sizeof text, 1 + before + (done - from)};
  WaitToDraw();
  return FlushChannel(again);
}

ErrorCode Flush() {
  OutputChannel& out = console.out;
  if (out.used == 0) return ErrorCode::None;
  if (out.failed) return ErrorCode::Write;
  for (std::size_t done = 0; done < out.used;) {
    WaitToDraw();  // before every piece: `bg` may come in the middle
    // Stopped since the row was last sent, in a write or before it, in the
    // middle of a row of the listing: the row is begun again before the
    // rest of it. (The line being typed is drawn again whole instead, once
    // the program catches up.)
    const unsigned long continues = Continues();
    if (continues != console.rowSentAt && !console.editing) {
      console.rowSentAt = continues;
      if (!SendRowAgain(done)) return ErrorCode::Write;
    }
    const ssize_t n = Sys.write(out.fd, out.buffer + done, out.used - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      out.failed = true;
      out.used = 0;
      return ErrorCode::Write;
    }
  }
  out.used = 0;
  console.sentRowKnown = console.rowKnown;
  console.sentRowLength = console.rowLength;
  std::memcpy(console.sentRow, console.row, console.rowLength);
  return ErrorCode::None;
}

// Every byte for the screen passes here, so that every flush waits for the
// foreground.
bool PutRaw(std::string_view text) {
  if (text.size() > console.out.capacity - console.out.used && Flush() != ErrorCode::None)
    return false;
  return PutText(console.out, text);
}

void ForgetRow() {
  console.rowLength = 0;
  console.rowKnown = true;
}

bool NewRow() {
  console.column = 0;
  ForgetRow();
  return PutRaw("\r\n");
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
bool PutCharacter(const unsigned char* bytes, std::size_t n, int columns) {
  const Landing landing = Land(console.column, columns, console.width);
  if (landing.rowBefore && !NewRow()) return false;
  if (!PutRaw(std::string_view(reinterpret_cast<const char*>(bytes), n))) return false;
  if (console.rowLength + n <= kRowCapacity) {
    std::memcpy(console.row + console.rowLength, bytes, n);
    console.rowLength += n;
  } else {
    console.rowKnown = false;
  }
  console.column += columns;
  return !landing.rowAfter || NewRow();
}

// Writes a character as it may reach the screen.
bool PutVisible(const unsigned char* bytes, std::size_t n) {
  static constexpr unsigned char kUnknown = '?';
  switch (ShownAs(bytes, n)) {
    case Shown::Caret: {
      const unsigned char shown[] = {'^', static_cast<unsigned char>(bytes[0] ^ 0x40)};
      return PutCharacter(shown, 1, 1) && PutCharacter(shown + 1, 1, 1);
    }
    case Shown::Unknown:
      return PutCharacter(&kUnknown, 1, 1);
    case Shown::Itself:
      break;
  }
  return PutCharacter(bytes, n, Columns(bytes, n));
}

// Writes printable text from the start of a row.
bool Draw(const unsigned char* text, std::size_t size) {
  for (std::size_t i = 0; i < size;) {
    const std::size_t n = CharacterLength(text + i, size - i);
    if (!PutCharacter(text + i, n, Columns(text + i, n))) return false;
    i += n;
  }
  return true;
}

// ---- The line on the screen --------------------------------------------

// The row before the answer and its first n bytes, as they are drawn.
std::size_t Drawn(unsigned char* text, std::size_t n) {
  std::memcpy(text, console.prefix, console.prefixLength);
  std::memcpy(text + console.prefixLength, console.line, n);
  return console.prefixLength + n;
}

// Where the cursor stands after text laid out from the start of a row, as
// PutCharacter lays it out. With reflowWidth, also how many rows up the
// first one is once a terminal that rewraps its rows has rewrapped them at
// that width.
struct Layout {
  int rows = 0;              // rows below the first
  int column = 0;            // the cursor's column
  std::size_t rowStart = 0;  // the first byte on the cursor's row
  int reflowRows = 0;
};

Layout LayOut(const unsigned char* text, std::size_t size, int width, int reflowWidth = 0) {
  Layout at;
  const auto endRow = [&at, reflowWidth](std::size_t next) {
    if (reflowWidth > 0)
      at.reflowRows += at.column == 0 ? 1 : (at.column + reflowWidth - 1) / reflowWidth;
    ++at.rows;
    at.column = 0;
    at.rowStart = next;
  };
  for (std::size_t i = 0; i < size;) {
    const std::size_t n = CharacterLength(text + i, size - i);
    const int columns = Columns(text + i, n);
    const Landing landing = Land(at.column, columns, width);
    if (landing.rowBefore) endRow(i);
    i += n;
    at.column += columns;
    if (landing.rowAfter) endRow(i);
  }
  if (reflowWidth > 0) at.reflowRows += at.column / reflowWidth;
  return at;
}

// The start of the answer's last character.
std::size_t LastCharacterStart() {
  const auto* line = reinterpret_cast<const unsigned char*>(console.line);
  std::size_t start = 0;
  for (std::size_t i = 0; i < console.length; i += CharacterLength(line + i, console.length - i))
    start = i;
  return start;
}

// Draws the row before the answer and the answer anew. After a resize the
// cursor goes up first to where they began: as many rows as they took at
// the old width, or, on a terminal that rewraps its rows, as many as it has
// made of them. So it does after a continue when no shell has written
// meanwhile; after a shell's lines the cursor is on a row of its own. A dumb
// terminal draws them on a new row.
bool RedrawLine(bool continued, int oldWidth) {
  unsigned char text[kDrawnCapacity];
  const std::size_t size = Drawn(text, console.length);
  if (console.dumb) return NewRow() && Draw(text, size);
  int up = 0;
  if (!continued || !StopsReachAShell())
    up = LayOut(text, size, oldWidth, console.width).reflowRows;
  char sequence[16];
  const int n = std::snprintf(sequence, sizeof sequence, "\x1b[%dA", up);
  console.column = 0;
  ForgetRow();
  return PutRaw("\r") &&
         (up == 0 || PutRaw(std::string_view(sequence, static_cast<std::size_t>(n)))) &&
         PutRaw("\x1b[J") && Draw(text, size);
}

// Backspace: removes the answer's last character from the line and the
// screen.
bool EraseLast() {
  if (console.length == 0) return true;
  unsigned char text[kDrawnCapacity];
  const std::size_t size = Drawn(text, console.length);
  const Layout before = LayOut(text, size, console.width);
  const std::size_t last = LastCharacterStart();
  const std::size_t kept = size - (console.length - last);
  console.length = last;
  const Layout after = LayOut(text, kept, console.width);
  if (after.rows < before.rows) {
    if (console.dumb) return NewRow() && Draw(text, kept);
    // It began on a row above: blank every row below that one that shows
    // anything, then the rest of that row from where it began.
    for (int row = before.rows; row > after.rows; --row) {
      const bool blank = row == before.rows && before.column == 0;
      if (!PutRaw(blank ? "\x1b[A" : "\r\x1b[K\x1b[A")) return false;
    }
    char sequence[16];
    const int n = std::snprintf(sequence, sizeof sequence, "\x1b[%dG\x1b[K", after.column + 1);
    console.column = after.column;
    return PutRaw(std::string_view(sequence, static_cast<std::size_t>(n)));
  }
  const int columns = before.column - after.column;
  console.column = after.column;
  if (columns == 0) {
    // A combining mark: its row drawn anew, the base without it.
    const std::string_view row(reinterpret_cast<const char*>(text + after.rowStart),
                               kept - after.rowStart);
    return PutRaw("\r") && PutRaw(row) && (console.dumb || PutRaw("\x1b[K"));
  }
  static constexpr std::string_view kBack = "\b\b\b\b", kBlank = "    ";
  const auto c = static_cast<std::size_t>(columns);
  return PutRaw(kBack.substr(0, c)) && PutRaw(kBlank.substr(0, c)) && PutRaw(kBack.substr(0, c));
}

// What the terminal may have done meanwhile: stopped the program and given
// the shell the screen, or changed its size. The console's mode is put back
// first, then the width read again, then the line or the row drawn anew.
ErrorCode CatchUp() {
  if (console.keysFd < 0) return ErrorCode::None;
  if (ConsoleModeWanted() && !HoldConsoleMode()) return ErrorCode::Terminal;
  const unsigned long continues = Continues();
  const bool continued = continues != console.continuesSeen;
  console.continuesSeen = continues;
  const bool resized = TakeResized();
  if (!continued && !resized) return ErrorCode::None;
  const int oldWidth = console.width;
  console.width = RowWidth(TerminalWidth(console.keysFd));
  if (console.editing) {
    console.rowSentAt = continues;  // the line drawn again holds the row
    return RedrawLine(continued, oldWidth) ? ErrorCode::None : ErrorCode::Write;
  }
  // After a continue the row is begun again by the next flush, before what
  // follows.
  if (console.column >= console.width && !NewRow()) return ErrorCode::Write;
  return ErrorCode::None;
}

ErrorCode WriteText(std::string_view text, bool lineEnds) {
  if (const ErrorCode failure = CatchUp(); failure != ErrorCode::None) return failure;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = bytes[i];
    if (lineEnds && (byte == '\r' || byte == '\n')) {
      if (byte == '\r') console.column = 0;
      ForgetRow();
      if (!PutRaw(text.substr(i, 1))) return ErrorCode::Write;
      ++i;
      continue;
    }
    const std::size_t n = CharacterLength(bytes + i, text.size() - i);
    if (!PutVisible(bytes + i, n)) return ErrorCode::Write;
    i += n;
  }
  return ErrorCode::None;
}

// ---- Keys --------------------------------------------------------------

// The next key without taking it, reading one more from the terminal when
// none is waiting: never more than the line needs, so that keys typed
// beyond its Enter stay for whoever reads the terminal next.
ErrorCode PeekKey(unsigned char& key) {
  while (console.peeked < 0) {
    // Put back after a stop before anything is drawn or read.
    if (!HoldConsoleMode()) return ErrorCode::Terminal;
    if (const ErrorCode failure = Flush(); failure != ErrorCode::None) return failure;
    unsigned char byte;
    const ssize_t n = Sys.read(console.keysFd, &byte, 1);
    if (n < 0 && errno == EINTR) {
      if (const ErrorCode failure = CatchUp(); failure != ErrorCode::None) return failure;
      continue;
    }
    // A terminal never ends its input; nothing read means it has gone away.
    if (n <= 0) return ErrorCode::Read;
    console.peeked = byte;
    if (const ErrorCode failure = CatchUp(); failure != ErrorCode::None) return failure;
  }
  key = static_cast<unsigned char>(console.peeked);
  return ErrorCode::None;
}

void TakeKey() { console.peeked = -1; }

ErrorCode NextKey(unsigned char& key) {
  const ErrorCode failure = PeekKey(key);
  TakeKey();
  return failure;
}

bool IsFinal(unsigned char key) { return key >= 0x40 && key <= 0x7E; }

// Passes over what follows an ESC that has been taken, whole, in every form
// that the common terminals send for their keys: a control sequence (ESC [,
// parameters, intermediates, a final byte), rxvt's shifted keys that end in
// "$" (ESC [ 7 $), the linux console's function keys (ESC [ [ A), and a
// single shift with or without parameters (ESC O P, ESC O 2 P). A key that
// no such sequence may hold is left to be handled as itself, so a lone ESC,
// or ESC and an ordinary key, loses nothing but the ESC.
ErrorCode SkipEscape() {
  unsigned char kind;
  if (const ErrorCode failure = PeekKey(kind); failure != ErrorCode::None) return failure;
  if (kind != '[' && kind != 'O') return ErrorCode::None;
  TakeKey();
  for (bool first = true;; first = false) {
    unsigned char key;
    if (const ErrorCode failure = PeekKey(key); failure != ErrorCode::None) return failure;
    if (kind == '[' && first && key == '[') {
      TakeKey();
      if (const ErrorCode failure = PeekKey(key); failure != ErrorCode::None) return failure;
      if (IsFinal(key)) TakeKey();
      return ErrorCode::None;
    }
    if (key >= 0x30 && key <= 0x3F) {  // a parameter byte
      TakeKey();
      continue;
    }
    if (kind == '[' && key >= 0x20 && key <= 0x2F) {  // an intermediate byte
      TakeKey();
      if (key == '$') return ErrorCode::None;
      continue;
    }
    if (IsFinal(key)) TakeKey();
    return ErrorCode::None;
  }
}

// Takes the rest of a character whose first byte, from 80h up, has been
// taken into bytes[0]. Sets n to its length, or to 0 for a control
// character or a broken sequence, which are dropped.
ErrorCode TakeCharacter(unsigned char* bytes, std::size_t& n) {
  n = 0;
  if (!Utf8()) {
    // A byte of an 8-bit character set: 80h to 9Fh are its controls.
    if (bytes[0] >= 0xA0) n = 1;
    return ErrorCode::None;
  }
  const std::size_t length = SequenceLength(bytes[0]);
  std::size_t have = 1;
  while (have < length) {
    unsigned char key;
    if (const ErrorCode failure = PeekKey(key); failure != ErrorCode::None) return failure;
    if (!IsContinuation(key)) break;
    bytes[have++] = key;
    TakeKey();
  }
  if (have < length || length == 0) return ErrorCode::None;
  const long point = CodePoint(bytes, length);
  if (point >= 0xA0) n = length;  // U+0080 to U+009F are control characters
  return ErrorCode::None;
}

bool AddCharacter(const unsigned char* bytes, std::size_t n) {
  if (console.length + n > kConsoleLineCapacity) return true;  // not taken
  std::memcpy(console.line + console.length, bytes, n);
  console.length += n;
  return PutCharacter(bytes, n, Columns(bytes, n));
}

// Takes keys until Enter.
ErrorCode TakeKeys() {
  for (;;) {
    unsigned char bytes[4];
    if (const ErrorCode failure = NextKey(bytes[0]); failure != ErrorCode::None) return failure;
    const unsigned char key = bytes[0];
    bool written = true;
    if (key == '\r' || key == '\n') {
      console.editing = false;
      if (!NewRow()) return ErrorCode::Write;
      return Flush();
    }
    if (key == 0x7F || key == '\b') {
      written = EraseLast();
    } else if (key == 0x1B) {
      if (const ErrorCode failure = SkipEscape(); failure != ErrorCode::None) return failure;
    } else if (key >= 0x20 && key < 0x7F) {
      written = AddCharacter(bytes, 1);
    } else if (key >= 0x80) {
      std::size_t n;
      if (const ErrorCode failure = TakeCharacter(bytes, n); failure != ErrorCode::None)
        return failure;
      if (n > 0) written = AddCharacter(bytes, n);
    }
    // Other control keys are passed over.
    if (!written) return ErrorCode::Write;
  }
}

// Has the next line typed on the terminal, the console's mode in force
// before the prompt shows, so that no key is ever echoed by the terminal too.
ErrorCode TypeLine() {
  if (!HoldConsoleMode()) return ErrorCode::Terminal;
  if (const ErrorCode failure = Flush(); failure != ErrorCode::None) return failure;
  console.length = 0;
  if (console.rowKnown) {
    std::memcpy(console.prefix, console.row, console.rowLength);
    console.prefixLength = console.rowLength;
  } else {
    std::memset(console.prefix, ' ', static_cast<std::size_t>(console.column));
    console.prefixLength = static_cast<std::size_t>(console.column);
  }
  console.editing = true;
  const ErrorCode result = TakeKeys();
  console.editing = false;
  return result;
}

// Reads the next line from standard input, with the echo a screen would
// show, so that what follows starts a new row; a terminal on standard input
// has shown the line already.
ErrorCode ReadLineWithoutTerminal() {
  if (const ErrorCode failure = Flush(); failure != ErrorCode::None) return failure;
  StreamInput& lines = *console.lines;
  console.length = ReadStreamText(lines, console.line, kConsoleLineCapacity);
  if (!SkipStreamLine(lines) || lines.failed) return ErrorCode::Read;
  if (console.echoedByLines < 0) console.echoedByLines = Sys.isatty(lines.fd) ? 1 : 0;
  if (!console.echoedByLines) {
    const ErrorCode failure = WriteText(std::string_view(console.line, console.length), false);
    if (failure != ErrorCode::None) return failure;
  }
  return WriteText("\r\n", true);
}

ErrorCode ReadLine() {
  const ErrorCode failure = console.keysFd >= 0 ? TypeLine() : ReadLineWithoutTerminal();
  if (failure != ErrorCode::None) return failure;
  console.taken = 0;
  console.pending = true;
  return ErrorCode::None;
}

}  // namespace

void AttachConsole(int outFd, int terminalFd, StreamInput* lines) {
  console.out = OutputChannel{outFd, console.buffer, sizeof console.buffer};
  console.keysFd = terminalFd;
  console.lines = lines;
  console.echoedByLines = -1;
  console.characterSetKnown = false;
  const char* term = std::getenv("TERM");
  console.dumb = !term || !*term || std::strcmp(term, "dumb") == 0;
  console.width = RowWidth(TerminalWidth(terminalFd));
  console.column = 0;
  ForgetRow();
  console.sentRowLength = 0;
  console.sentRowKnown = true;
  console.pending = console.editing = false;
  console.peeked = -1;
  console.continuesSeen = console.rowSentAt = Continues();
}

ErrorCode ConsoleWrite(std::string_view text) { return WriteText(text, true); }

ErrorCode ConsoleWriteShown(std::string_view text) { return WriteText(text, false); }

ErrorCode ConsoleReadText(char* dest, std::size_t max, std::size_t& count) {
  count = 0;
  if (!console.pending) {
    if (const ErrorCode failure = ReadLine(); failure != ErrorCode::None) return failure;
  }
  const std::size_t left = console.length - console.taken;
  count = left < max ? left : max;
  std::memcpy(dest, console.line + console.taken, count);
  console.taken += count;
  return ErrorCode::None;
}

ErrorCode ConsoleSkipLine() {
  if (!console.pending) {
    if (const ErrorCode failure = ReadLine(); failure != ErrorCode::None) return failure;
  }
  console.pending = false;
  return ErrorCode::None;
}

ErrorCode ConsoleFlush() { return Flush(); }

bool ConsoleAbandon() { return FlushChannel(console.out); }

}  // namespace loxa
