// Screen is the state of the built-in terminal emulator: a grid of cells
// with a cursor, a drawing style, a scroll region, modes, an alternate screen
// and a bounded scrollback. It does no I/O and has no lock of its own: its
// owner (the terminal view) serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/term/cell.h"
#include "core/term/color.h"

namespace velto::terminal {

// Cell is one character cell: term::Cell's encoding without the mark (a
// mark is composed into the character or dropped), 16 bytes so that a full
// scrollback of wide lines stays small. A wide character occupies its cell
// and the next one, which holds term::WideTail.
struct Cell {
  char32_t Rune = U' ';
  term::Color fg, bg;
  std::uint16_t attrs = 0;
  std::uint16_t pad = 0;  // no padding bytes: a cell copies as one 16-byte block

  static Cell Blank(const term::Style& st) { return Cell{U' ', st.fg, st.bg, st.attrs, 0}; }

  bool Tail() const { return Rune == term::WideTail; }
  term::Style Style() const { return term::Style{fg, bg, attrs}; }
  void SetStyle(const term::Style& st) {
    fg = st.fg;
    bg = st.bg;
    attrs = st.attrs;
  }
  bool operator==(const Cell&) const = default;
};
static_assert(sizeof(Cell) == 16);

using Line = std::vector<Cell>;

// FillCells sets n cells to c. Blanking whole lines is the emulator's most
// common bulk work: the filled prefix is doubled with memcpy, which uses the
// widest stores the machine has.
inline void FillCells(Cell* p, std::size_t n, const Cell& c) {
  if (n == 0) return;
  if (n < 16) {
    for (std::size_t i = 0; i < n; ++i) __builtin_memcpy(p + i, &c, sizeof(Cell));
    return;
  }
  for (std::size_t i = 0; i < 8; ++i) __builtin_memcpy(p + i, &c, sizeof(Cell));
  for (std::size_t done = 8; done < n;) {
    std::size_t k = done < n - done ? done : n - done;
    __builtin_memcpy(p + done, p, k * sizeof(Cell));
    done += k;
  }
}

struct Cursor {
  int Row = 0, Col = 0;
  bool operator==(const Cursor&) const = default;
};

struct ScreenSize {
  int Width, Height;
  bool operator==(const ScreenSize&) const = default;
};

class Screen {
 public:
  static constexpr int DefaultScrollback = 2000;

  Screen(int width, int height);  // NewScreen

  ScreenSize Size() const { return {width_, height_}; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  terminal::Cursor Cursor() const { return cursor_; }
  term::Style Style() const { return style_; }
  bool CursorVisible() const { return cursorVisible_; }
  bool AutoWrap() const { return autoWrap_; }
  bool ApplicationCursor() const { return applicationCursor_; }
  bool BracketedPaste() const { return bracketedPaste_; }
  // The mouse reports the child asked for (modes 1000, 1002, 1003), and
  // whether in the SGR encoding (mode 1006).
  enum class Mouse : std::uint8_t { Off, Buttons, Drags, Motion };
  Mouse MouseReports() const { return mouse_; }
  bool SGRMouse() const { return sgrMouse_; }
  void SetMouseReports(Mouse m) { mouse_ = m; }
  void SetSGRMouse(bool on) { sgrMouse_ = on; }
  bool Alternate() const { return alternate_; }
  bool WrapPending() const { return wrapPending_; }
  int ScrollTop() const { return top_; }
  int ScrollBottom() const { return bottom_; }
  const terminal::Line& Line(int row) const { return lines_[index(row)]; }
  int ScrollbackLen() const { return static_cast<int>(scrollback_.size()); }
  const terminal::Line& ScrollbackLine(int index) const { return scrollback_[static_cast<std::size_t>(index)]; }
  // Pushed counts the lines that ever went into the scrollback: line n of
  // all the output (0 the first) is scrollback line n - (Pushed() -
  // ScrollbackLen()) while kept there, and screen row n - Pushed() after.
  std::uint64_t Pushed() const { return pushed_; }
  int MaxScrollback() const { return maxScrollback_; }
  void SetMaxScrollback(int n);
  // Text of a live row or a scrollback line: characters without wide tails,
  // trailing blanks dropped.
  std::string RowText(int row) const;
  static std::string LineText(const terminal::Line& l);
  // MemoryBytes estimates the heap the screen holds (cells of every line).
  std::size_t MemoryBytes() const;

  void WriteRune(char32_t r);
  // WriteASCII writes a run of printable ASCII bytes (0x20-0x7E) exactly as
  // WriteRune would one by one, without the per-character overhead.
  void WriteASCII(const char* p, std::size_t n);
  void LineFeed();
  void ReverseLineFeed();
  void CarriageReturn();
  void Backspace();
  void Tab();
  void MoveTo(int row, int col);
  void MoveBy(int rows, int cols);
  void SaveCursor();
  void RestoreCursor();
  void SetStyle(const term::Style& st) { style_ = st; }
  void SetScrollRegion(int top, int bottom);
  void SetCursorVisible(bool on) { cursorVisible_ = on; }
  void SetAutoWrap(bool on) {
    autoWrap_ = on;
    wrapPending_ = false;
  }
  void SetApplicationCursor(bool on) { applicationCursor_ = on; }
  void SetBracketedPaste(bool on) { bracketedPaste_ = on; }
  void ScrollUp(int n);
  void ScrollDown(int n);
  void InsertLines(int n);
  void DeleteLines(int n);
  void InsertChars(int n);
  void DeleteChars(int n);
  void EraseChars(int n);
  void EraseLine(int mode);
  void EraseDisplay(int mode);
  void UseAlternate(bool on);
  void Reset();
  void Resize(int width, int height);
  // RepeatLast writes the last printed character n more times.
  void RepeatLast(int n);

 private:
  terminal::Line blankLine() const { return terminal::Line(static_cast<std::size_t>(width_), Cell::Blank(style_)); }
  terminal::Line takeBlankLine(int width, const Cell& blank);
  // Row r is lines_[map_[r]]: scrolling and inserting or deleting lines
  // permute the small map, never the lines.
  std::size_t index(int r) const { return static_cast<std::size_t>(map_[static_cast<std::size_t>(r)]); }
  terminal::Line& row(int r) { return lines_[index(r)]; }
  void resetMap();  // lines_ in row order again
  // rotateUp moves rows first+n..last up by n and the n rows from first to
  // the bottom; with fill they become blank. rotateDown is the reverse.
  void rotateUp(int first, int last, int n, bool fill);
  void rotateDown(int first, int last, int n);
  void blankRow(int r);
  void clampCursor();
  void scrollRegionUp(int n);
  void pushScrollback(terminal::Line&& l);
  void joinMark(char32_t mark);
  void putWide(char32_t r);
  // splitWide blanks both halves of a wide character that col is part of.
  void splitWide(terminal::Line& l, int col) const;
  // fixEdges blanks a wide character that [from, to) would cut in half.
  void fixEdges(terminal::Line& l, int from, int to) const;

  int width_, height_;
  std::vector<terminal::Line> lines_;
  std::vector<int> map_;
  terminal::Line spare_;  // a line dropped from the history, kept for reuse
  std::deque<terminal::Line> scrollback_;
  int maxScrollback_ = DefaultScrollback;
  terminal::Cursor cursor_;
  term::Style style_;
  terminal::Cursor savedCursor_;
  term::Style savedStyle_;
  int top_ = 0, bottom_;
  bool cursorVisible_ = true;
  bool autoWrap_ = true;
  bool applicationCursor_ = false;
  bool bracketedPaste_ = false;
  Mouse mouse_ = Mouse::Off;
  bool sgrMouse_ = false;
  std::uint64_t pushed_ = 0;
  bool wrapPending_ = false;
  bool alternate_ = false;
  std::vector<terminal::Line> primaryLines_;
  terminal::Cursor primaryCursor_;
  term::Style primaryStyle_;
  std::deque<terminal::Line> primaryHistory_;
  char32_t last_ = 0;      // last character written, for RepeatLast
};

}  // namespace velto::terminal
