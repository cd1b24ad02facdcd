#include "core/term/output.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::term {

ColorDepth DepthFromEnv(std::string_view term, std::string_view colorterm) {
  if (colorterm == "truecolor" || colorterm == "24bit") return ColorDepth::TrueColor;
  if (term.find("256color") != std::string_view::npos) return ColorDepth::C256;
  if (term == "linux" || term == "vt100" || term == "vt220" || term == "ansi" || term == "screen" ||
      term == "cons25" || term.find("16color") != std::string_view::npos)
    return ColorDepth::C16;
  return ColorDepth::C256;
}

void FrameEncoder::Invalidate() {
  styleKnown_ = false;
  cx_ = cy_ = -1;
  cursorKnown_ = false;
}

namespace {

// A cell the terminal filled in its own way (the blanks an insert or delete
// of characters leaves): sent again whatever the frame holds there.
constexpr char32_t kUnknown = 0xFFFFFFFE;
// The widest sideways move looked for; typing and deleting move by one.
constexpr int kMaxShift = 8;
// A frame of at most this many bytes is written without hiding the cursor.
constexpr std::size_t kShortFrame = 256;
// Frames that change more rows than this (scrolling, a new window) are not
// searched for moved rows: the search would cost more than it saves.
constexpr int kShiftRows = 8;

void attrsOn(std::string& out, std::uint16_t a) {
  if (a & AttrBold) out += ";1";
  if (a & AttrDim) out += ";2";
  if (a & AttrItalic) out += ";3";
  if (a & AttrUnderline) out += ";4";
  if (a & AttrBlink) out += ";5";
  if (a & AttrReverse) out += ";7";
  if (a & AttrStrikethrough) out += ";9";
}

// step writes a CSI sequence with a count of n (left out when 1): a relative
// cursor move, or an insert or delete of n characters; stepLength is its length.
// number appends n in decimal: a frame writes many, and fmt's format_int
// does it without parsing a format string each time.
void number(std::string& out, unsigned n) {
  fmt::format_int f(n);
  out.append(f.data(), f.size());
}

void step(std::string& out, int n, char dir) {
  out += "\x1b[";
  if (n != 1) number(out, static_cast<unsigned>(n));
  out += dir;
}
int stepLength(int n) { return n == 1 ? 3 : n < 10 ? 4 : n < 100 ? 5 : n < 1000 ? 6 : 7; }

// A cell that can be sent again as one byte to move the cursor over it.
bool plainCell(const Cell& c, const Style& st) { return c.ch >= 0x20 && c.ch < 0x7f && !c.mark && c.style == st; }

}  // namespace

void FrameEncoder::moveTo(std::string& out, int x, int y) {
  if (x == cx_ && y == cy_) return;
  if (cx_ >= 0 && y == cy_) {
    if (x == 0) {
      out += '\r';
    } else if (x > cx_) {
      step(out, x - cx_, 'C');
    } else if (x == cx_ - 1) {
      out += '\b';
    } else if (1 + stepLength(x) < stepLength(cx_ - x)) {
      out += '\r';  // from the left margin: shorter than the step back
      step(out, x, 'C');
    } else {
      step(out, cx_ - x, 'D');
    }
  } else if (cx_ >= 0 && y == cy_ + 1 && x == 0) {
    out += "\r\n";  // never at the bottom row, so it never scrolls
  } else {
    out += "\x1b[";
    number(out, static_cast<unsigned>(y + 1));
    out += ';';
    number(out, static_cast<unsigned>(x + 1));
    out += 'H';
  }
  cx_ = x;
  cy_ = y;
}

void FrameEncoder::hideCursor(std::string& out) {
  if (hidden_) return;
  out += "\x1b[?25l";  // no flicker of the cursor while cells change
  hidden_ = true;
  cursor_.visible = false;
}

void FrameEncoder::color(std::string& out, const Color& c, bool fg) {
  switch (c.kind()) {
    case Color::Kind::Default:
      out += fg ? ";39" : ";49";
      return;
    case Color::Kind::Palette: {
      int i = static_cast<int>(c.Value());
      if (depth_ == ColorDepth::C16 && i >= 16) i = NearestPalette(c.Hex(), 16);
      out += ';';
      if (i < 8) {
        number(out, static_cast<unsigned>((fg ? 30 : 40) + i));
      } else if (i < 16) {
        number(out, static_cast<unsigned>((fg ? 90 : 100) + i - 8));
      } else {
        out += fg ? "38;5;" : "48;5;";
        number(out, static_cast<unsigned>(i));
      }
      return;
    }
    case Color::Kind::RGB: {
      std::uint32_t v = c.Value();
      if (depth_ == ColorDepth::TrueColor) {
        out += fg ? ";38;2;" : ";48;2;";
        number(out, (v >> 16) & 0xff);
        out += ';';
        number(out, (v >> 8) & 0xff);
        out += ';';
        number(out, v & 0xff);
      } else {
        color(out, Color::Palette(NearestPalette(v, depth_ == ColorDepth::C16 ? 16 : 256)), fg);
      }
      return;
    }
  }
}

void FrameEncoder::setStyle(std::string& out, const Style& st) {
  if (styleKnown_ && st == style_) return;
  sgr_.assign("\x1b[0");
  attrsOn(sgr_, st.attrs);
  if (!st.fg.IsDefault()) color(sgr_, st.fg, true);
  if (!st.bg.IsDefault()) color(sgr_, st.bg, false);
  sgr_ += 'm';
  std::size_t mark = out.size();
  if (styleKnown_) {
    // Only what differs from the current style, when that is shorter than
    // starting from a reset.
    out += "\x1b[";
    auto off = static_cast<std::uint16_t>(style_.attrs & ~st.attrs);
    auto on = static_cast<std::uint16_t>(st.attrs & ~style_.attrs);
    if (off & (AttrBold | AttrDim)) {
      out += ";22";  // ends both
      on = static_cast<std::uint16_t>(on | (st.attrs & (AttrBold | AttrDim)));
    }
    if (off & AttrItalic) out += ";23";
    if (off & AttrUnderline) out += ";24";
    if (off & AttrBlink) out += ";25";
    if (off & AttrReverse) out += ";27";
    if (off & AttrStrikethrough) out += ";29";
    attrsOn(out, on);
    if (st.fg != style_.fg) color(out, st.fg, true);
    if (st.bg != style_.bg) color(out, st.bg, false);
    out += 'm';
    out.erase(mark + 2, 1);  // the first parameter's separator
  }
  if (!styleKnown_ || out.size() - mark > sgr_.size()) {
    out.resize(mark);
    out += sgr_;
  }
  style_ = st;
  styleKnown_ = true;
}

namespace {

const Cell kUnknownCell{kUnknown, Style{}, 0};

// What the terminal does to a row on an insert or a delete of k characters
// at x: the blanks it makes are cells it fills in its own way.
void insertChars(Cell* row, int w, int x, int k) {
  std::move_backward(row + x, row + w - k, row + w);
  std::fill(row + x, row + x + k, kUnknownCell);
}
void deleteChars(Cell* row, int w, int x, int k) {
  std::move(row + x + k, row + w, row + x);
  std::fill(row + w - k, row + w, kUnknownCell);
}

}  // namespace

FrameEncoder::Shift FrameEncoder::findShifts(const Cell* frow, const Cell* brow, int w, Shift& toEdge) {
  toEdge = Shift{};
  int a = 0;
  while (a < w && frow[a] == brow[a]) ++a;
  int b = w - 1;
  while (b > a && frow[b] == brow[b]) --b;
  if (b - a < 4) return Shift{};  // too few changed cells to win anything
  // Everything from e on is unchanged: no move starts there, and a run that
  // ends before the edge need not go past it (that only moves equal cells).
  const int e = b + 1;
  // same(x): changed cells in [a, x) where nothing moves, x <= e.
  same_.assign(static_cast<std::size_t>(e - a + 1), 0);
  for (int x = a; x < e; ++x) same_[x - a + 1] = same_[x - a] + (frow[x] != brow[x]);
  auto same = [this, a](int x) { return same_[x - a]; };
  auto moved = [this, a](int x) { return moved_[x - a]; };
  auto tail = [frow](int x) { return frow[x].ch == WideTail; };
  // A move must save more cells than its own few bytes, and one that ends
  // before the edge more than its second sequence and cursor move. Ties go
  // to the shortest run: its cursor moves are the shortest.
  constexpr int kMoveCost = 3, kPairCost = 3;
  const int none = same(e);
  int best = none - kMoveCost, edgeBest = best;  // best: of the runs that end before the edge
  Shift pick, edge;
  // counted(from, to, differs): cells of [from, to) that differ, counted from
  // the right (where a window's frame moves) and given up at edgeBest.
  auto counted = [&edgeBest](int from, int to, auto differs) {
    int n = 0;
    for (int x = to - 1; x >= from && n < edgeBest; --x) n += differs(x);
    return n;
  };
  for (int k = 1; k <= kMaxShift && k < w - a; ++k) {
    // A move of k costs at least its k blanks (and a run that ends before
    // the edge its second sequence too): once that is no better than the
    // best found, no wider move can be.
    if (k + kPairCost >= best && k >= edgeBest) break;
    // Insert k at p, the run [p, q) moving right to [p + k, q): a delete of
    // k at q - k first (the cells pushed out of the run) keeps what follows
    // the run in place, and the insert's blanks fall off the edge; with
    // q = w the insert alone does it. The k cells at p are blanks.
    // moved(x): cells of [a + k, x) that differ from the cell k to the left.
    auto right = [frow, brow, k](int x) { return frow[x - k] != brow[x]; };
    int lim = std::min(e + k, w);
    moved_.resize(static_cast<std::size_t>(lim - a + 1));
    moved_[0] = 0;
    for (int x = a; x < lim; ++x) moved_[x - a + 1] = moved_[x - a] + (x >= a + k && right(x));
    const int toW = moved(lim) + counted(lim, w, right);
    // cost(p, q) = same(p) + k + moved(q) - moved(p + k) + none - same(q)
    //              + kPairCost, q < w; end is the best q > p + k. With q = w:
    //              same(p) + k + moved(w) - moved(p + k).
    int end = 0, endQ = -1;
    for (int p = std::min(b, w - k - 1); p >= a; --p) {
      int q = p + k + 1;
      if (q <= e && q < w && !tail(q - k) && !tail(q)) {
        int c = moved(q) + none - same(q) + kPairCost;
        if (endQ < 0 || c <= end) end = c, endQ = q;
      }
      if (tail(p)) continue;  // the terminal would split a wide character
      int start = same(p) + k - moved(p + k);
      if (endQ >= 0 && start + end < best) best = start + end, pick = Shift{k, p, endQ};
      if (start + toW < edgeBest) edgeBest = start + toW, edge = Shift{k, p, w};
    }
    // Delete k at p, the run [p + k, q) moving left to [p, q - k): an insert
    // of k at q - k afterwards keeps what follows the run in place. The k
    // cells at q - k are blanks (at the edge when q = w, the delete alone).
    // moved(x): cells of [a, x) that differ from the cell k to the right.
    auto left = [frow, brow, k](int x) { return frow[x + k] != brow[x]; };
    lim = std::min(e, w - k);
    moved_.resize(static_cast<std::size_t>(lim - a + 1));
    moved_[0] = 0;
    for (int x = a; x < lim; ++x) moved_[x - a + 1] = moved_[x - a] + left(x);
    const int toWk = moved(lim) + counted(lim, w - k, left);
    // cost(p, q) = same(p) + moved(q - k) - moved(p) + k + none - same(q)
    //              + kPairCost, q < w. With q = w: same(p) + moved(w - k) -
    //              moved(p) + k.
    endQ = -1;
    for (int p = std::min(b, w - k - 1); p >= a; --p) {
      int q = p + k + 1;
      if (q <= e && q < w && !tail(q)) {
        int c = moved(q - k) + k + none - same(q) + kPairCost;
        if (endQ < 0 || c <= end) end = c, endQ = q;
      }
      if (tail(p) || tail(p + k)) continue;
      int start = same(p) - moved(p);
      if (endQ >= 0 && start + end < best) best = start + end, pick = Shift{-k, p, endQ};
      if (start + toWk + k < edgeBest) edgeBest = start + toWk + k, edge = Shift{-k, p, w};
    }
  }
  toEdge = edge;
  return pick;
}

void FrameEncoder::applyShift(std::string& out, Cell* frow, int w, int y, const Shift& s) {
  hideCursor(out);
  // A wide character pushed half over the edge is blanked by the terminal;
  // front then holds its head in the last column, which no frame has there,
  // so that cell is sent again.
  if (s.k > 0) {
    if (s.q < w) {
      moveTo(out, s.q - s.k, y);
      step(out, s.k, 'P');
      deleteChars(frow, w, s.q - s.k, s.k);
    }
    moveTo(out, s.p, y);
    step(out, s.k, '@');
    insertChars(frow, w, s.p, s.k);
  } else {
    int k = -s.k;
    moveTo(out, s.p, y);
    step(out, k, 'P');
    deleteChars(frow, w, s.p, k);
    if (s.q < w) {
      moveTo(out, s.q - k, y);
      step(out, k, '@');
      insertChars(frow, w, s.q - k, k);
    }
  }
}

bool FrameEncoder::encodeRow(std::string& out, Cell* frow, const Cell* brow, int w, int y, bool full,
                             std::size_t limit) {
  for (int x = 0; x < w; ++x) {
    if (out.size() > limit) return false;
    const Cell& c = brow[x];
    Cell& f = frow[x];
    // An unchanged cell is skipped, unless it is a wide character whose
    // right half changed.
    if (!full && c == f && f.ch != kUnknown &&
        (x + 1 >= w || brow[x + 1].ch != WideTail || brow[x + 1] == frow[x + 1]))
      continue;
    if (c.ch == WideTail) {
      f = c;  // sent with the character it belongs to
      continue;
    }
    bool wide = x + 1 < w && brow[x + 1].ch == WideTail;
    hideCursor(out);
    f = c;
    if (cy_ == y && cx_ >= 0 && x > cx_ && x - cx_ <= 3 && styleKnown_ &&
        std::all_of(brow + cx_, brow + x, [this](const Cell& g) { return plainCell(g, style_); })) {
      // Sending the few unchanged cells between is shorter than a move.
      for (int i = cx_; i < x; ++i) out += static_cast<char>(brow[i].ch);
      cx_ = x;
    }
    moveTo(out, x, y);
    setStyle(out, c.style);
    char32_t ch = c.ch;
    // Control characters and invalid code points never reach the terminal.
    auto bad = [](char32_t r) { return unicode::IsControl(r) || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF); };
    if (bad(ch)) ch = utf8::Replacement;
    if (ch < 0x80 && !c.mark) {
      out += static_cast<char>(ch);
      ++cx_;
    } else {
      utf8::AppendRune(out, ch);
      if (c.mark && !bad(c.mark)) utf8::AppendRune(out, c.mark);
      // A character that does not take exactly one column leaves the
      // terminal's cursor somewhere else: place the next cell explicitly.
      if (!wide && !c.mark && unicode::CharWidth(ch) == 1) {
        ++cx_;
      } else {
        cx_ = cy_ = -1;
      }
    }
    if (cx_ >= w) cx_ = cy_ = -1;  // pending wrap: position unknown
  }
  return out.size() <= limit;
}

void FrameEncoder::restore(const Known& k) {
  styleKnown_ = k.styleKnown;
  style_ = k.style;
  cx_ = k.cx;
  cy_ = k.cy;
  hidden_ = k.hidden;
  cursor_.visible = k.visible;
}

void FrameEncoder::Encode(std::string& out, CellGrid& front, CellGrid& back, const CursorState& cursor,
                          bool full) {
  int w = back.Width(), h = back.Height();
  if (front.Width() != w || front.Height() != h) {
    front.Resize(w, h);
    full = true;
  }
  const std::size_t start = out.size();
  const bool wasShown = cursorKnown_ && cursor_.visible;
  hidden_ = !wasShown;  // nothing to hide
  if (full) {
    Invalidate();
    out += "\x1b[0m\x1b[2J";
    styleKnown_ = true;
    style_ = Style{};
  }
  // Most rows of most frames did not change.
  changed_.assign(static_cast<std::size_t>(h), full);
  int rows = 0;
  if (!full) {
    for (int y = 0; y < h && w > 0; ++y) {
      if (!back.Dirty(y)) continue;  // as front has it since the last frame
      const Cell* brow = &back.At(0, y);
      changed_[y] = !std::equal(brow, brow + w, &front.At(0, y));
      rows += changed_[y];
    }
  }
  for (int y = 0; y < h; ++y) back.MarkClean(y);
  // The cursor's row goes last: it is most often the one edited, and the
  // cursor is then already where the frame leaves it.
  const int last = cursor.visible && cursor.y >= 0 && cursor.y < h ? cursor.y : -1;
  auto row = [&](int y) {
    if (!changed_[y]) return;
    const Cell* brow = &back.At(0, y);
    Cell* frow = &front.At(0, y);
    Shift toEdge;
    Shift move = !full && rows <= kShiftRows ? findShifts(frow, brow, w, toEdge) : Shift{};
    if (move.k == 0 && toEdge.k == 0) {
      encodeRow(out, frow, brow, w, y, full);
      return;
    }
    // The cell counts only guess the bytes (styles and moves differ in
    // length): the row is written each way and the shortest is kept; of
    // equal ones, the row without a move, then the move that ends before
    // the edge. The moves go first, so that the row without one (most of
    // a line after a typed letter) is given up once it is longer.
    const Known was = known();
    rowWas_.assign(frow, frow + w);
    std::size_t bestSize = 0;
    Known bestKnown{};
    bool found = false;
    // tryShift writes the row with t, kept when it is at most limit bytes.
    auto tryShift = [&](const Shift& t, std::size_t limit) {
      restore(was);
      std::copy(rowWas_.begin(), rowWas_.end(), frow);
      trial_.clear();
      if (t.k != 0) applyShift(trial_, frow, w, y, t);
      if (!encodeRow(trial_, frow, brow, w, y, false, limit)) return;
      bestSize = trial_.size();
      best_.swap(trial_);
      bestKnown = known();
      rowBest_.assign(frow, frow + w);
      found = true;
    };
    constexpr std::size_t kAny = std::string::npos;
    if (move.k != 0) tryShift(move, kAny);
    if (toEdge.k != 0) tryShift(toEdge, found ? bestSize - 1 : kAny);
    tryShift(Shift{}, found ? bestSize : kAny);
    restore(bestKnown);
    std::copy(rowBest_.begin(), rowBest_.end(), frow);
    out += best_;
  };
  for (int y = 0; y < h && w > 0; ++y) {
    if (y != last) row(y);
  }
  if (last >= 0 && w > 0) row(last);
  if (!cursorKnown_ || cursor.shape != cursor_.shape) {
    fmt::format_to(std::back_inserter(out), "\x1b[{} q", static_cast<int>(cursor.shape));
  }
  if (!cursorKnown_ || cursor.color != cursor_.color) {
    if (cursor.color.IsDefault()) {
      out += "\x1b]112\x07";
    } else {
      fmt::format_to(std::back_inserter(out), "\x1b]12;#{:06x}\x07", cursor.color.Hex());
    }
  }
  bool show = cursor.visible && cursor.x >= 0 && cursor.y >= 0 && cursor.x < w && cursor.y < h;
  if (show && wasShown && !cursor_.visible && out.size() - start <= kShortFrame) {
    // A frame this short reaches the terminal in one read and is shown
    // whole: the cursor need not be hidden while it is drawn.
    std::size_t at = out.find("\x1b[?25l", start);
    if (at != std::string::npos) {
      out.erase(at, 6);
      cursor_.visible = true;
    }
  }
  if (show) {
    moveTo(out, cursor.x, cursor.y);
    if (!cursorKnown_ || !cursor_.visible) out += "\x1b[?25h";
  } else if (!cursorKnown_ || cursor_.visible) {
    out += "\x1b[?25l";
  }
  cursor_ = cursor;
  cursor_.visible = show;
  cursorKnown_ = true;
}

}  // namespace velto::term
