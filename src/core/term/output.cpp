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

void FrameEncoder::moveTo(std::string& out, int x, int y) {
  if (x == cx_ && y == cy_) return;
  if (y == cy_ && cx_ >= 0 && x > cx_ && x - cx_ <= 4) {
    fmt::format_to(std::back_inserter(out), "\x1b[{}C", x - cx_);
  } else {
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, x + 1);
  }
  cx_ = x;
  cy_ = y;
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
  out += "\x1b[0";
  if (st.attrs & AttrBold) out += ";1";
  if (st.attrs & AttrDim) out += ";2";
  if (st.attrs & AttrItalic) out += ";3";
  if (st.attrs & AttrUnderline) out += ";4";
  if (st.attrs & AttrBlink) out += ";5";
  if (st.attrs & AttrReverse) out += ";7";
  if (st.attrs & AttrStrikethrough) out += ";9";
  if (!st.fg.IsDefault()) color(out, st.fg, true);
  if (!st.bg.IsDefault()) color(out, st.bg, false);
  out += 'm';
  style_ = st;
  styleKnown_ = true;
}

void FrameEncoder::Encode(std::string& out, CellGrid& front, const CellGrid& back, const CursorState& cursor,
                          bool full) {
  int w = back.Width(), h = back.Height();
  if (front.Width() != w || front.Height() != h) {
    front.Resize(w, h);
    full = true;
  }
  bool cursorWasVisible = cursorKnown_ && cursor_.visible;
  if (full) {
    Invalidate();
    out += "\x1b[0m\x1b[2J";
    styleKnown_ = true;
    style_ = Style{};
  }
  bool hidden = false;
  for (int y = 0; y < h && w > 0; ++y) {
    const Cell* brow = &back.At(0, y);
    Cell* frow = &front.At(0, y);
    // Most rows of most frames did not change.
    if (!full && std::equal(brow, brow + w, frow)) continue;
    for (int x = 0; x < w; ++x) {
      const Cell& c = brow[x];
      Cell& f = frow[x];
      // An unchanged cell is skipped, unless it is a wide character whose
      // right half changed.
      if (!full && c == f && (x + 1 >= w || brow[x + 1].ch != WideTail || brow[x + 1] == frow[x + 1])) continue;
      if (c.ch == WideTail) {
        f = c;  // sent with the character it belongs to
        continue;
      }
      bool wide = x + 1 < w && brow[x + 1].ch == WideTail;
      if (!hidden && cursorWasVisible) {
        out += "\x1b[?25l";  // no flicker of the cursor while cells change
        hidden = true;
        cursor_.visible = false;
      }
      f = c;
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
