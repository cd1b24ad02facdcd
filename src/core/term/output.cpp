#include "core/term/output.h"

#include <fmt/format.h>
#include <utf8proc.h>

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

// A cell that can be sent again as one byte to move the cursor over it.
bool plainCell(const Cell& c, const Style& st) { return c.ch >= 0x20 && c.ch < 0x7f && !c.mark && c.style == st; }

}  // namespace

void FrameEncoder::moveTo(std::string& out, int x, int y) {
  if (x == cx_ && y == cy_) return;
  if (cx_ >= 0 && y == cy_) {
    if (x == 0) {
      out += '\r';
    } else if (x == cx_ + 1) {
      out += "\x1b[C";
    } else if (x > cx_) {
      fmt::format_to(std::back_inserter(out), "\x1b[{}C", x - cx_);
    } else if (x == cx_ - 1) {
      out += '\b';
    } else {
      fmt::format_to(std::back_inserter(out), "\x1b[{}D", cx_ - x);
    }
  } else if (cx_ >= 0 && y == cy_ + 1 && x == 0) {
    out += "\r\n";  // never at the bottom row, so it never scrolls
  } else {
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, x + 1);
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
      if (i < 8) {
        fmt::format_to(std::back_inserter(out), ";{}", (fg ? 30 : 40) + i);
      } else if (i < 16) {
        fmt::format_to(std::back_inserter(out), ";{}", (fg ? 90 : 100) + i - 8);
      } else {
        fmt::format_to(std::back_inserter(out), ";{};5;{}", fg ? 38 : 48, i);
      }
      return;
    }
    case Color::Kind::RGB: {
      std::uint32_t v = c.Value();
      if (depth_ == ColorDepth::TrueColor) {
        fmt::format_to(std::back_inserter(out), ";{};2;{};{};{}", fg ? 38 : 48, (v >> 16) & 0xff, (v >> 8) & 0xff,
                       v & 0xff);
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

bool FrameEncoder::shiftRow(std::string& out, Cell* frow, const Cell* brow, int w, int y) {
  int a = 0;
  while (a < w && frow[a] == brow[a]) ++a;
  int b = w - 1;
  while (b > a && frow[b] == brow[b]) --b;
  if (b - a < 4) return false;  // too few changed cells to win anything
  // cost_[i]: changed cells in [a, a + i) where nothing moves.
  cost_.assign(static_cast<std::size_t>(w - a + 1), 0);
  for (int x = a; x < w; ++x) cost_[x - a + 1] = cost_[x - a] + (frow[x] != brow[x]);
  // A move must save more cells than its own few bytes.
  int best = cost_[w - a] - 3, bestK = 0, bestP = 0;
  auto tail = [frow](int x) { return frow[x].ch == WideTail; };
  for (int k = 1; k <= kMaxShift && k < w - a; ++k) {
    // Insert k at p: the cells from p move right by k, the k cells from p
    // are the terminal's blanks. Cells moved into [p + k, w) are counted
    // from the right edge leftwards.
    int moved = 0;
    for (int p = w - k; p >= a; --p) {
      if (p + k < w) moved += frow[p] != brow[p + k];
      if (moved >= best) break;
      if (tail(p)) continue;  // the terminal would split a wide character
      int c = cost_[p - a] + k + moved;
      if (c < best) best = c, bestK = k, bestP = p;
    }
    // Delete k at p: the cells from p + k move left by k, and the k cells
    // at the right edge are the terminal's blanks.
    moved = k;
    for (int p = w - k - 1; p >= a; --p) {
      moved += frow[p + k] != brow[p];
      if (moved >= best) break;
      if (tail(p) || tail(p + k)) continue;
      int c = cost_[p - a] + moved;
      if (c < best) best = c, bestK = -k, bestP = p;
    }
  }
  if (bestK == 0) return false;
  hideCursor(out);
  moveTo(out, bestP, y);
  const Cell unknown{kUnknown, Style{}, 0};
  if (bestK > 0) {
    int k = bestK;
    if (k == 1) {
      out += "\x1b[@";
    } else {
      fmt::format_to(std::back_inserter(out), "\x1b[{}@", k);
    }
    // A wide character pushed half over the edge is blanked by the terminal;
    // front then holds its head in the last column, which no frame has
    // there, so that cell is sent again.
    std::move_backward(frow + bestP, frow + w - k, frow + w);
    std::fill(frow + bestP, frow + bestP + k, unknown);
  } else {
    int k = -bestK;
    if (k == 1) {
      out += "\x1b[P";
    } else {
      fmt::format_to(std::back_inserter(out), "\x1b[{}P", k);
    }
    std::move(frow + bestP + k, frow + w, frow + bestP);
    std::fill(frow + w - k, frow + w, unknown);
  }
  return true;
}

void FrameEncoder::Encode(std::string& out, CellGrid& front, const CellGrid& back, const CursorState& cursor,
                          bool full) {
  int w = back.Width(), h = back.Height();
  if (front.Width() != w || front.Height() != h) {
    front.Resize(w, h);
    full = true;
  }
  hidden_ = !(cursorKnown_ && cursor_.visible);  // nothing to hide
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
      const Cell* brow = &back.At(0, y);
      changed_[y] = !std::equal(brow, brow + w, &front.At(0, y));
      rows += changed_[y];
    }
  }
  for (int y = 0; y < h && w > 0; ++y) {
    if (!changed_[y]) continue;
    const Cell* brow = &back.At(0, y);
    Cell* frow = &front.At(0, y);
    if (!full && rows <= kShiftRows) shiftRow(out, frow, brow, w, y);
    for (int x = 0; x < w; ++x) {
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
        if (!wide && !c.mark && utf8proc_charwidth(static_cast<utf8proc_int32_t>(ch)) == 1) {
          ++cx_;
        } else {
          cx_ = cy_ = -1;
        }
      }
      if (cx_ >= w) cx_ = cy_ = -1;  // pending wrap: position unknown
    }
  }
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
