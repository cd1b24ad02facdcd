#include "core/terminal/screen.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::terminal {

// WriteASCII stores a cell as two raw 8-byte words, so the character and foreground must fill
// bytes 0 to 7 and the rest bytes 8 to 15. Moving a field would put values in the wrong place.
static_assert(sizeof(Cell) == 16 && offsetof(Cell, Rune) == 0 && offsetof(Cell, fg) == 4 &&
              offsetof(Cell, bg) == 8 && offsetof(Cell, attrs) == 12 && offsetof(Cell, pad) == 14);
static_assert(std::endian::native == std::endian::little, "WriteASCII composes cells as little-endian words");

namespace {

// fitLine cuts l to width or fills it up with blanks; a wide character cut in
// half at the new edge becomes a blank.
void fitLine(Line& l, int width, const Cell& blank) {
  auto w = static_cast<std::size_t>(width);
  if (l.size() > w) {
    // This must run before the resize, while l[w] still exists. Cutting to width 5 with a wide
    // character in columns 4 and 5 finds the tail at l[5] and blanks column 4.
    if (w > 0 && l[w].Tail()) l[w - 1].Rune = U' ';
    l.resize(w);
  } else {
    l.resize(w, blank);
  }
}

}  // namespace

Screen::Screen(int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), bottom_(std::max(height, 1) - 1) {
  lines_.assign(static_cast<std::size_t>(height_), blankLine());
  resetMap();
}

void Screen::SetMaxScrollback(int n) {
  maxScrollback_ = std::max(n, 0);
  while (static_cast<int>(scrollback_.size()) > maxScrollback_) scrollback_.pop_front();
}

std::string Screen::LineText(const terminal::Line& l) {
  std::string out;
  // keep is the output length just after the last character that is not a space, so inner blanks
  // survive: "a  b  " is cut to 4 bytes.
  std::size_t keep = 0;
  for (const Cell& c : l) {
    if (c.Tail()) continue;
    if (c.Rune < 0x80) {
      out += static_cast<char>(c.Rune);
    } else {
      utf8::AppendRune(out, c.Rune);
    }
    if (c.Rune != U' ') keep = out.size();
  }
  out.resize(keep);
  return out;
}

std::string Screen::RowText(int row) const { return LineText(Line(row)); }

std::size_t Screen::MemoryBytes() const {
  std::size_t n = sizeof(*this);
  // Capacity is counted rather than size, because a line that was narrowed can still hold its
  // wider allocation.
  auto add = [&n](const terminal::Line& l) { n += l.capacity() * sizeof(Cell) + sizeof(terminal::Line); };
  for (const auto& l : lines_) add(l);
  for (const auto& l : scrollback_) add(l);
  for (const auto& l : primaryLines_) add(l);
  for (const auto& l : primaryHistory_) add(l);
  add(spare_);
  return n;
}

terminal::Line Screen::takeBlankLine(int width, const Cell& blank) {
  // The buffer may still hold old text and have an older width, so it is resized and then every
  // cell is overwritten. With no spare line, the resize allocates a new one.
  terminal::Line l = std::move(spare_);
  spare_ = {};
  l.resize(static_cast<std::size_t>(width));
  FillCells(l.data(), l.size(), blank);
  return l;
}

void Screen::clampCursor() {
  cursor_.Row = std::clamp(cursor_.Row, 0, height_ - 1);
  cursor_.Col = std::clamp(cursor_.Col, 0, width_ - 1);
  wrapPending_ = false;
}

void Screen::splitWide(terminal::Line& l, int col) const {
  const auto n = static_cast<int>(l.size());
  if (col < 0 || col >= n) return;
  // Either half may be given: for a character in columns 3 and 4, col 3 and col 4 both lead to
  // head 3. A tail in column 0 gives head -1, and then only the tail is blanked.
  int head = l[static_cast<std::size_t>(col)].Tail() ? col - 1 : col;
  if (head + 1 >= n || !l[static_cast<std::size_t>(head + 1)].Tail()) return;
  if (head >= 0) l[static_cast<std::size_t>(head)].Rune = U' ';
  l[static_cast<std::size_t>(head + 1)].Rune = U' ';
}

void Screen::fixEdges(terminal::Line& l, int from, int to) const {
  // Only a wide character that straddles an edge of [from, to) is split:
  // its tail is the first cell inside or the first cell past the end.
  if (from >= to) return;
  if (l[static_cast<std::size_t>(from)].Tail()) splitWide(l, from);
  if (to < static_cast<int>(l.size()) && l[static_cast<std::size_t>(to)].Tail()) splitWide(l, to);
}

// Each pass fills at most the rest of one row. With 80 columns, the cursor at 78 and 5 bytes, the
// first pass writes 2 and leaves the wrap pending; the second wraps and writes 3, ending at column
// 3.
void Screen::WriteASCII(const char* p, std::size_t n) {
  Cell proto = Cell::Blank(style_);
  while (n > 0) {
    if (wrapPending_ && autoWrap_) {
      cursor_.Col = 0;
      wrapPending_ = false;
      LineFeed();
    }
    wrapPending_ = false;
    if (!autoWrap_ && cursor_.Col == width_ - 1 && n > 1) {
      // Without auto-wrap every character lands in the last column; only the
      // last one stays.
      p += n - 1;
      n = 1;
    }
    // The row is looked up after the wrap, since a line feed can scroll and make the cursor's row
    // map to another line.
    terminal::Line& l = row(cursor_.Row);
    int col = cursor_.Col;
    std::size_t k = std::min(n, static_cast<std::size_t>(width_ - col));
    Cell* c = l.data() + col;
    // Only a wide character cut by the run's edges needs mending; one inside
    // it is overwritten whole.
    fixEdges(l, col, col + static_cast<int>(k));
    // Each cell is two 8-byte stores: the character with the foreground, then
    // the background, attributes and padding.
    std::uint64_t hi;
    std::memcpy(&hi, reinterpret_cast<const char*>(&proto) + 8, 8);
    // On a little-endian machine the upper half of the word lands at byte offset 4, where fg
    // lives, leaving the lower half for the character.
    const std::uint64_t fg = static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(proto.fg)) << 32;
    for (std::size_t i = 0; i < k; ++i) {
      std::uint64_t lo = static_cast<unsigned char>(p[i]) | fg;
      std::memcpy(reinterpret_cast<char*>(c + i), &lo, 8);
      std::memcpy(reinterpret_cast<char*>(c + i) + 8, &hi, 8);
    }
    last_ = static_cast<unsigned char>(p[k - 1]);
    p += k;
    n -= k;
    // The cursor stays on the last column instead of moving past it, so cursor_.Col is always a
    // valid index. wrapPending_ records that the column is already filled.
    if (col + static_cast<int>(k) == width_) {
      cursor_.Col = width_ - 1;
      wrapPending_ = true;
    } else {
      cursor_.Col = col + static_cast<int>(k);
    }
  }
}

void Screen::WriteRune(char32_t r) {
  if (r >= 0x20 && r < 0x7F) {
    char c = static_cast<char>(r);
    WriteASCII(&c, 1);
    return;
  }
  // What is left below 0x80 here is a control code, which takes one column without asking
  // CharWidth.
  int w = r < 0x80 ? 1 : unicode::CharWidth(r);
  if (w == 0) {
    joinMark(r);
    return;
  }
  if (w == 2) {
    putWide(r);
    return;
  }
  if (wrapPending_ && autoWrap_) {
    cursor_.Col = 0;
    wrapPending_ = false;
    LineFeed();
  }
  wrapPending_ = false;
  terminal::Line& l = row(cursor_.Row);
  fixEdges(l, cursor_.Col, cursor_.Col + 1);
  Cell& c = l[static_cast<std::size_t>(cursor_.Col)];
  c = Cell::Blank(style_);
  c.Rune = r;
  last_ = r;
  if (cursor_.Col == width_ - 1) {
    wrapPending_ = true;
  } else {
    ++cursor_.Col;
  }
}

void Screen::putWide(char32_t r) {
  if (wrapPending_ && autoWrap_) {
    cursor_.Col = 0;
    wrapPending_ = false;
    LineFeed();
  }
  wrapPending_ = false;
  if (width_ < 2) {
    // No room for two columns anywhere: show that something is there.
    WriteRune(utf8::Replacement);
    return;
  }
  if (cursor_.Col == width_ - 1) {
    // It does not fit in the last column: like xterm, continue on the next
    // line (or, without auto-wrap, in the last two columns).
    if (autoWrap_) {
      cursor_.Col = 0;
      LineFeed();
    } else {
      cursor_.Col = width_ - 2;
    }
  }
  terminal::Line& l = row(cursor_.Row);
  int col = cursor_.Col;
  // Both neighbours can be affected: with wide characters in columns 2-3 and 4-5, writing at
  // column 3 blanks columns 2 and 5 as well as the two about to be filled.
  fixEdges(l, col, col + 2);
  Cell head = Cell::Blank(style_);
  head.Rune = r;
  Cell tail = head;
  tail.Rune = term::WideTail;
  l[static_cast<std::size_t>(col)] = head;
  l[static_cast<std::size_t>(col + 1)] = tail;
  last_ = r;
  if (col + 2 >= width_) {
    cursor_.Col = width_ - 1;
    wrapPending_ = true;
  } else {
    cursor_.Col = col + 2;
  }
}

void Screen::joinMark(char32_t mark) {
  // The mark belongs to the character written last. That is left of the cursor, except while a
  // wrap is pending, when the cursor still stands on it. If the cell found is a tail, the next
  // step goes back to its head.
  int col = wrapPending_ ? cursor_.Col : cursor_.Col - 1;
  if (col < 0) return;
  terminal::Line& l = row(cursor_.Row);
  if (l[static_cast<std::size_t>(col)].Tail() && col > 0) --col;
  const bool wide = col + 1 < static_cast<int>(l.size()) && l[static_cast<std::size_t>(col + 1)].Tail();
  Cell& c = l[static_cast<std::size_t>(col)];
  if (c.Rune < 0x20 || c.Rune == U' ') return;
  // A cell holds one code point: the mark joins its character where Unicode
  // has a composed form; otherwise it takes no column and is not shown.
  std::string s;
  utf8::AppendRune(s, c.Rune);
  utf8::AppendRune(s, mark);
  utf8proc_uint8_t* out = nullptr;
  // utf8proc allocates the result, which is released with free below; on failure it returns a
  // negative count.
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                    static_cast<utf8proc_ssize_t>(s.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n > 0 && out) {
    std::string_view composed(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    auto d = utf8::DecodeRune(composed);
    // The result is used only if it is a single code point of the same width, so the tail layout
    // stays valid. "e" with U+0301 becomes the 2-byte U+00E9 and is stored; "x" with the same mark
    // stays two code points, so the cell is left alone.
    if (d.size == static_cast<int>(composed.size()) && d.rune != utf8::Replacement &&
        unicode::CharWidth(d.rune) == (wide ? 2 : 1)) {
      c.Rune = d.rune;
    }
  }
  std::free(out);
}

void Screen::RepeatLast(int n) {
  if (last_ == 0) return;
  // A count below 1 still writes once, and the upper limit of one screenful bounds the work for a
  // huge count.
  n = std::clamp(n, 1, width_ * height_);
  for (int i = 0; i < n; ++i) WriteRune(last_);
}

void Screen::pushScrollback(terminal::Line&& l) {
  scrollback_.push_back(std::move(l));
  ++pushed_;
  while (static_cast<int>(scrollback_.size()) > maxScrollback_) {
    spare_ = std::move(scrollback_.front());
    scrollback_.pop_front();
  }
}

void Screen::LineFeed() {
  wrapPending_ = false;
  // Only the region's bottom row scrolls. A cursor below the region moves down to the last screen
  // row and then stays there. The column is kept in each case.
  if (cursor_.Row == bottom_) {
    scrollRegionUp(1);
  } else if (cursor_.Row < height_ - 1) {
    ++cursor_.Row;
  }
}

void Screen::ReverseLineFeed() {
  wrapPending_ = false;
  if (cursor_.Row == top_) {
    ScrollDown(1);
  } else if (cursor_.Row > 0) {
    --cursor_.Row;
  }
}

void Screen::CarriageReturn() {
  cursor_.Col = 0;
  wrapPending_ = false;
}

void Screen::Backspace() {
  wrapPending_ = false;
  if (cursor_.Col > 0) --cursor_.Col;
}

void Screen::Tab() {
  wrapPending_ = false;
  // Stops lie every 8 columns: 0 goes to 8 and 8 to 16. In 80 columns, 78 would give 80 and is
  // held at 79.
  cursor_.Col = std::min((cursor_.Col / 8 + 1) * 8, width_ - 1);
}

void Screen::MoveTo(int row, int col) {
  cursor_.Row = row;
  cursor_.Col = col;
  clampCursor();
}

void Screen::MoveBy(int rows, int cols) {
  // The sum is made in 64 bits and limited before narrowing, so a very large count cannot overflow
  // int.
  auto clampTo = [](long long v, int hi) { return static_cast<int>(std::clamp<long long>(v, 0, hi)); };
  cursor_.Row = clampTo(static_cast<long long>(cursor_.Row) + rows, height_ - 1);
  cursor_.Col = clampTo(static_cast<long long>(cursor_.Col) + cols, width_ - 1);
  wrapPending_ = false;
}

void Screen::SaveCursor() {
  savedCursor_ = cursor_;
  savedStyle_ = style_;
}

void Screen::RestoreCursor() {
  cursor_ = savedCursor_;
  style_ = savedStyle_;
  clampCursor();
}

void Screen::SetScrollRegion(int top, int bottom) {
  top = std::clamp(top, 0, height_ - 1);
  bottom = std::clamp(bottom, 0, height_ - 1);
  // This check follows the clamping, so a region wholly below the screen is ignored too: 30 to 40
  // on 24 rows becomes 23 to 23. An accepted region also sends the cursor home.
  if (top >= bottom) return;
  top_ = top;
  bottom_ = bottom;
  cursor_ = {};
  wrapPending_ = false;
}

void Screen::ScrollUp(int n) { scrollRegionUp(n); }

void Screen::resetMap() {
  if (map_.size() == lines_.size()) {
    bool identity = true;
    for (std::size_t i = 0; i < map_.size() && identity; ++i) identity = map_[i] == static_cast<int>(i);
    if (identity) return;
    std::vector<terminal::Line> ordered;
    ordered.reserve(lines_.size());
    for (int m : map_) ordered.push_back(std::move(lines_[static_cast<std::size_t>(m)]));
    lines_ = std::move(ordered);
  }
  map_.resize(lines_.size());
  for (std::size_t i = 0; i < map_.size(); ++i) map_[i] = static_cast<int>(i);
}

void Screen::blankRow(int r) {
  auto& l = row(r);
  FillCells(l.data(), l.size(), Cell::Blank(style_));
}

void Screen::rotateUp(int first, int last, int n, bool fill) {
  auto b = map_.begin();
  // For rows 0 to 3 and n = 1, {0, 1, 2, 3} becomes {1, 2, 3, 0}: the old top line is now the
  // bottom row and is blanked there. n must not exceed last - first + 1.
  std::rotate(b + first, b + first + n, b + last + 1);
  if (fill) {
    for (int i = last - n + 1; i <= last; ++i) blankRow(i);
  }
}

void Screen::rotateDown(int first, int last, int n) {
  auto b = map_.begin();
  std::rotate(b + first, b + last + 1 - n, b + last + 1);
  for (int i = first; i < first + n; ++i) blankRow(i);
}

void Screen::scrollRegionUp(int n) {
  int count = std::min(std::max(n, 0), bottom_ - top_ + 1);
  if (count == 0) return;
  // Lines are kept only from the primary screen and a region starting at row 0; the region's
  // bottom may be anywhere.
  bool keep = !alternate_ && top_ == 0 && maxScrollback_ > 0;
  if (keep) {
    // The lines leaving move into the history as they are; blank lines
    // (recycled from the history's trimmed end once it is full) replace them.
    Cell blank = Cell::Blank(style_);
    for (int i = 0; i < count; ++i) {
      // The push comes first because it may refill spare_, which takeBlankLine then uses. The
      // moved-from row must get a new line before anything reads it.
      pushScrollback(std::move(row(top_ + i)));
      row(top_ + i) = takeBlankLine(width_, blank);
    }
  }
  // When lines were kept, the rotated rows are already blank, so filling them again is skipped.
  rotateUp(top_, bottom_, count, !keep);
}

void Screen::ScrollDown(int n) {
  int count = std::min(std::max(n, 0), bottom_ - top_ + 1);
  if (count == 0) return;
  rotateDown(top_, bottom_, count);
}

void Screen::InsertLines(int n) {
  int r = cursor_.Row;
  // Outside the scroll region the request is ignored. Inside it, n is limited to the rows from the
  // cursor to the region's bottom: at row 5 with bottom 7, at most 3.
  if (r < top_ || r > bottom_) return;
  n = std::min(std::max(n, 1), bottom_ - r + 1);
  rotateDown(r, bottom_, n);
  wrapPending_ = false;
}

void Screen::DeleteLines(int n) {
  int r = cursor_.Row;
  if (r < top_ || r > bottom_) return;
  n = std::min(std::max(n, 1), bottom_ - r + 1);
  rotateUp(r, bottom_, n, true);
  wrapPending_ = false;
}

void Screen::InsertChars(int n) {
  int col = cursor_.Col;
  n = std::min(std::max(n, 1), width_ - col);
  terminal::Line& l = row(cursor_.Row);
  if (l[static_cast<std::size_t>(col)].Tail()) splitWide(l, col);
  // A wide character whose tail is pushed off the edge is blanked.
  if (l[static_cast<std::size_t>(width_ - n)].Tail()) splitWide(l, width_ - n);
  // The ranges overlap and cells move right, so copying runs from the end. "abcde" with the cursor
  // at column 1 and n = 2 becomes "a  bc".
  std::move_backward(l.begin() + col, l.end() - n, l.end());
  FillCells(l.data() + col, static_cast<std::size_t>(n), Cell::Blank(style_));
  wrapPending_ = false;
}

void Screen::DeleteChars(int n) {
  int col = cursor_.Col;
  n = std::min(std::max(n, 1), width_ - col);
  terminal::Line& l = row(cursor_.Row);
  // Without this, deleting up to the middle of a wide character would pull its lone tail to the
  // cursor. "abcde" at column 1 with n = 2 becomes "ade" and two blanks.
  fixEdges(l, col, col + n);
  std::move(l.begin() + col + n, l.end(), l.begin() + col);
  FillCells(l.data() + (width_ - n), static_cast<std::size_t>(n), Cell::Blank(style_));
  wrapPending_ = false;
}

void Screen::EraseChars(int n) {
  int col = cursor_.Col;
  n = std::min(std::max(n, 1), width_ - col);
  terminal::Line& l = row(cursor_.Row);
  fixEdges(l, col, col + n);
  FillCells(l.data() + col, static_cast<std::size_t>(n), Cell::Blank(style_));
  wrapPending_ = false;
}

void Screen::EraseLine(int mode) {
  wrapPending_ = false;
  terminal::Line& l = row(cursor_.Row);
  int from = 0, to = 0;
  switch (mode) {
    case 0: from = cursor_.Col, to = width_; break;
    case 1: from = 0, to = cursor_.Col + 1; break;
    case 2: from = 0, to = width_; break;
    default: return;
  }
  fixEdges(l, from, to);
  FillCells(l.data() + from, static_cast<std::size_t>(to - from), Cell::Blank(style_));
}

void Screen::EraseDisplay(int mode) {
  wrapPending_ = false;
  Cell blank = Cell::Blank(style_);
  auto fillRows = [&](int from, int to) {
    for (int r = from; r < to; ++r) {
      auto& l = row(r);
      FillCells(l.data(), l.size(), blank);
    }
  };
  switch (mode) {
    case 0:
      EraseLine(0);
      fillRows(cursor_.Row + 1, height_);
      break;
    case 1:
      fillRows(0, cursor_.Row);
      EraseLine(1);
      break;
    case 2:
      fillRows(0, height_);
      break;
    // Other modes leave cells and history alone, though a pending wrap has already been cleared.
    default:
      break;
  }
}

void Screen::UseAlternate(bool on) {
  if (on == alternate_) return;
  // The map is not parked with the lines, so they must be in row order before they are set aside.
  resetMap();
  if (on) {
    primaryLines_ = std::move(lines_);
    primaryCursor_ = cursor_;
    primaryStyle_ = style_;
    primaryHistory_ = std::move(scrollback_);
    scrollback_ = {};
    lines_.assign(static_cast<std::size_t>(height_), blankLine());
    map_.clear();
    resetMap();
    cursor_ = {};
    alternate_ = true;
  } else {
    lines_ = std::move(primaryLines_);
    primaryLines_ = {};
    map_.clear();
    resetMap();
    scrollback_ = std::move(primaryHistory_);
    primaryHistory_ = {};
    cursor_ = primaryCursor_;
    style_ = primaryStyle_;
    primaryCursor_ = {};
    primaryStyle_ = {};
    alternate_ = false;
  }
  // Both directions end with the region covering the full screen; a region is not parked with the
  // primary.
  top_ = 0;
  bottom_ = height_ - 1;
  clampCursor();
}

void Screen::Reset() {
  alternate_ = false;
  primaryLines_ = {};
  primaryHistory_ = {};
  primaryCursor_ = {};
  primaryStyle_ = {};
  style_ = savedStyle_ = {};
  lines_.assign(static_cast<std::size_t>(height_), blankLine());
  map_.clear();
  resetMap();
  scrollback_.clear();
  cursor_ = savedCursor_ = {};
  cursorVisible_ = true;
  autoWrap_ = true;
  applicationCursor_ = false;
  bracketedPaste_ = false;
  mouse_ = Mouse::Off;
  sgrMouse_ = false;
  wrapPending_ = false;
  top_ = 0;
  bottom_ = height_ - 1;
  last_ = 0;
}

void Screen::Resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == width_ && height == height_) return;
  resetMap();
  Cell blank = Cell::Blank(style_);
  int old = static_cast<int>(lines_.size());
  // Rows leave from the top only as far as needed to keep the cursor visible. From 24 to 20 rows,
  // a cursor on row 23 drops 4 and one on row 3 drops none; surplus rows are then cut at the
  // bottom.
  int drop = std::clamp(cursor_.Row - height + 1, 0, std::max(old - height, 0));
  bool keep = !alternate_ && top_ == 0 && maxScrollback_ > 0;
  std::vector<terminal::Line> next;
  next.reserve(static_cast<std::size_t>(height));
  for (int i = 0; i < old; ++i) {
    terminal::Line& l = lines_[static_cast<std::size_t>(i)];
    if (i < drop) {
      if (keep) {
        // Lines entering the history get the new width, but those already there keep theirs, so
        // history lines can differ in length.
        fitLine(l, width, blank);
        pushScrollback(std::move(l));
      }
      continue;
    }
    if (static_cast<int>(next.size()) == height) break;
    fitLine(l, width, blank);
    next.push_back(std::move(l));
  }
  while (static_cast<int>(next.size()) < height) next.emplace_back(static_cast<std::size_t>(width), blank);
  lines_ = std::move(next);
  map_.clear();
  resetMap();
  if (alternate_) {
    Cell parked = Cell::Blank(primaryStyle_);
    // The parked primary is cut at the bottom whatever its cursor row, and nothing goes to its
    // history.
    if (static_cast<int>(primaryLines_.size()) > height) primaryLines_.resize(static_cast<std::size_t>(height));
    for (auto& l : primaryLines_) fitLine(l, width, parked);
    while (static_cast<int>(primaryLines_.size()) < height) {
      primaryLines_.emplace_back(static_cast<std::size_t>(width), parked);
    }
    primaryCursor_.Row = std::clamp(primaryCursor_.Row, 0, height - 1);
    primaryCursor_.Col = std::clamp(primaryCursor_.Col, 0, width - 1);
  }
  width_ = width;
  height_ = height;
  // The cursor follows its text, which moved up by drop rows, before being limited to the new
  // size.
  cursor_.Row -= drop;
  top_ = 0;
  bottom_ = height_ - 1;
  clampCursor();
  savedCursor_.Row = std::clamp(savedCursor_.Row, 0, height_ - 1);
  savedCursor_.Col = std::clamp(savedCursor_.Col, 0, width_ - 1);
}

}  // namespace velto::terminal
