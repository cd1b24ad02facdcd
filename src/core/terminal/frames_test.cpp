// The screen layer's frame encoder, checked by playing what it writes into
// this package's emulator: after every frame the emulated terminal must show
// exactly the frame that was drawn, however the encoder chose to get there
// (moved runs of a row, styles set relative to the last one, short moves).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/term/output.h"
#include "core/terminal/parser.h"
#include "core/terminal/screen.h"

namespace velto::terminal {
namespace {

using term::Color;
using term::Style;

// Player keeps an encoder, its idea of the terminal (front), and the
// emulated terminal that receives its bytes.
struct Player {
  term::CellGrid front, back;
  term::FrameEncoder enc{term::ColorDepth::TrueColor};
  term::CursorState cursor;
  terminal::Screen screen;
  Parser parser{screen};
  std::string last;  // the bytes of the last frame

  Player(int w, int h) : screen(w, h) { back.Resize(w, h); }

  void frame() {
    last.clear();
    enc.Encode(last, front, back, cursor, false);
    parser.Write(last);
  }

  // Shows reports every cell where the emulated terminal differs from back.
  ::testing::AssertionResult Shows() const {
    std::string diffs;
    for (int y = 0; y < back.Height(); ++y) {
      const Line& l = screen.Line(y);
      for (int x = 0; x < back.Width(); ++x) {
        const term::Cell& want = back.At(x, y);
        const Cell& got = l[static_cast<std::size_t>(x)];
        bool ok;
        if (want.ch == term::WideTail) {
          ok = (got.flags & Cell::WideTail) && got.Style() == want.style;
        } else {
          bool wide = x + 1 < back.Width() && back.At(x + 1, y).ch == term::WideTail;
          ok = got.Rune == want.ch && got.Style() == want.style && ((got.flags & Cell::Wide) != 0) == wide;
        }
        if (!ok) diffs += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
      }
    }
    if (cursor.visible && (screen.Cursor() != Cursor{cursor.y, cursor.x})) diffs += " cursor";
    if (diffs.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cells differ at" << diffs << " after " << ::testing::PrintToString(last);
  }
};

const Style kText{Color::RGB(0xc0c0c0), Color::RGB(0x00005f), term::AttrNone};
const Style kKeyword = kText.Foreground(Color::RGB(0xffff55)).With(term::AttrBold);
const Style kString = kText.Foreground(Color::Palette(10));
const Style kFrame = kText.Foreground(Color::Palette(15)).With(term::AttrReverse);
const Style kShadow{Color::Palette(8), Color::Palette(0), term::AttrDim};

// A styled run of text: each character takes style st (wide ones two cells).
struct Piece {
  std::u32string text;
  Style st;
};

// drawRow writes runs from column x0 and fills the rest of the row up to
// end (exclusive) with blanks in fill.
void drawRow(term::CellGrid& g, int y, int x0, int end, const std::vector<Piece>& runs, Style fill) {
  int x = x0;
  for (const auto& r : runs) {
    for (char32_t c : r.text) {
      if (x >= end) break;
      g.Set(x, y, c, r.st);
      x += c >= 0x1100 ? 2 : 1;
    }
  }
  for (; x < end; ++x) g.Set(x, y, U' ', fill);
}

struct Case {
  const char* name;
  int width;
  bool frame;                          // a window frame in the last two columns
  std::vector<Piece> before, after;      // the edited line's text
  const char* move = nullptr;          // the sequence the encoder should use, if any
  std::size_t most = 0;                // bytes the edited frame may take (0: no limit)
};

// Lines typed into and deleted from, in a window whose frame and shadow stay
// put at the right, or running to the terminal's last column.
TEST(Frames, EditedLinesShowExactly) {
  const Case cases[] = {
      {"letter typed in a line", 40, true,
       {{U"const ", kKeyword}, {U"x = ", kText}, {U"'abc';", kString}, {U" // and a comment", kText}},
       {{U"const ", kKeyword}, {U"x = ", kText}, {U"'aXbc';", kString}, {U" // and a comment", kText}}, "\x1b[@", 64},
      {"letter deleted", 40, true,
       {{U"const ", kKeyword}, {U"x = ", kText}, {U"'abc';", kString}, {U" // and a comment", kText}},
       {{U"const ", kKeyword}, {U"x = ", kText}, {U"'ac';", kString}, {U" // and a comment", kText}}, "\x1b[P", 80},
      {"three letters pasted", 40, true,
       {{U"let ", kKeyword}, {U"value = other + 1;", kText}},
       {{U"let ", kKeyword}, {U"valXYZue = other + 1;", kText}}, "\x1b[3@", 0},
      {"new style at the insertion's left edge", 40, true,
       {{U"return ", kKeyword}, {U"a + b;", kText}},
       {{U"return ", kKeyword}, {U"!", kString}, {U"a + b;", kText}}, "\x1b[@", 0},
      {"style change right after the moved run", 40, true,
       {{U"ab", kText}, {U"cdefghijkl", kString}, {U"mnop", kKeyword}},
       {{U"ab", kText}, {U"cdXefghijkl", kString}, {U"mnop", kText}}, nullptr, 0},
      {"wide characters in the moved run", 30, true,
       {{U"s = '中文字符 and more';", kString}},
       {{U"s = 'x中文字符 and more';", kString}}, "\x1b[@", 0},
      {"wide character deleted", 30, true,
       {{U"s = '中文字符 and more';", kString}},
       {{U"s = '文字符 and more';", kString}}, "\x1b[2P", 0},
      {"narrow character replacing a wide one", 30, true,
       {{U"s = '中文字符 and more';", kString}},
       {{U"s = 'x文字符 and more';", kString}}, nullptr, 0},
      {"text to the last column, letter typed", 24, false,
       {{U"abcdefghijklmnopqrstuvwx", kText}},
       {{U"abcdeZfghijklmnopqrstuvw", kText}}, "\x1b[@", 0},
      {"text to the last column, letter deleted", 24, false,
       {{U"abcdefghijklmnopqrstuvwx", kText}},
       {{U"abcdefhijklmnopqrstuvwx", kText}}, "\x1b[P", 0},
      {"wide character pushed half over the right edge", 24, false,
       {{U"abcdefghijklmnopqrstuv中", kText}},
       {{U"abcXdefghijklmnopqrstuv中", kText}}, "\x1b[@", 0},
      {"wide character pulled to the last column", 24, false,
       {{U"abcdefghijklmnopqrstu中x", kText}},
       {{U"abcefghijklmnopqrstu中x", kText}}, "\x1b[P", 0},
      {"line emptied", 40, true, {{U"console.log(value);", kText}}, {}, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int h = 4;
    Player p(c.width, h);
    int end = c.frame ? c.width - 2 : c.width;
    auto draw = [&](const std::vector<Piece>& line) {
      for (int y = 0; y < h - 1; ++y) {
        if (y == 1) {
          drawRow(p.back, y, 0, end, line, kText);
        } else {
          drawRow(p.back, y, 0, end, {{U"// other line", kText}}, kText);
        }
        if (c.frame) {
          p.back.Set(end, y, U'\u2551', kFrame);
          p.back.Set(end + 1, y, U' ', kShadow);
        }
      }
      drawRow(p.back, h - 1, 0, c.width, {{U"1:1 status", kFrame}}, kFrame);
    };
    draw(c.before);
    p.cursor = {true, 5, 1, term::CursorShape::Default, Color()};
    p.frame();
    ASSERT_TRUE(p.Shows());
    draw(c.after);
    p.cursor = {true, 6, 1, term::CursorShape::Default, Color()};
    p.frame();
    EXPECT_TRUE(p.Shows());
    if (c.move) {
      EXPECT_NE(p.last.find(c.move), std::string::npos) << ::testing::PrintToString(p.last);
    }
    if (c.most) {
      EXPECT_LE(p.last.size(), c.most) << ::testing::PrintToString(p.last);
    }
    p.frame();
    EXPECT_EQ(p.last, "") << "the encoder's idea of the terminal is what it shows";
  }
}

// Random rows edited at random places, in random styles (every attribute,
// every kind of colour), some running to the last column, many frames in a
// row: the terminal shows every frame exactly.
TEST(Frames, RandomEditsAndStylesShowExactly) {
  std::mt19937 rng(12345);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::u32string alphabet = U"abcxyz _;(){}中文é";
  auto randomColor = [&]() -> Color {
    switch (pick(3)) {
      case 0: return Color();
      case 1: return Color::Palette(static_cast<std::uint8_t>(pick(256)));
      default: return Color::RGB(static_cast<std::uint32_t>(pick(4) * 0x404040 + pick(3)));
    }
  };
  std::vector<Style> styles;
  for (int i = 0; i < 6; ++i) styles.push_back(Style{randomColor(), randomColor(), static_cast<std::uint16_t>(pick(128))});
  const int w = 30, h = 6;
  Player p(w, h);
  // Each row: its characters and their styles, edited like a line of text.
  std::vector<std::vector<std::pair<char32_t, Style>>> rows(h);
  auto draw = [&]() {
    p.back.Fill(term::Cell{});
    for (int y = 0; y < h; ++y) {
      int x = 0;
      for (auto [ch, st] : rows[static_cast<std::size_t>(y)]) {
        if (x >= w) break;
        p.back.Set(x, y, ch, st);
        x += ch >= 0x1100 ? 2 : 1;
      }
      if (y % 2 == 0) p.back.Set(w - 1, y, U'|', styles[0]);  // a frame at the right on some rows
    }
  };
  for (auto& r : rows) {
    for (int n = pick(w + 4); n > 0; --n) r.emplace_back(alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))], styles[static_cast<std::size_t>(pick(6))]);
  }
  int shifts = 0;
  for (int step = 0; step < 400; ++step) {
    // A few edits per frame: insertions and deletions of 1 to 3 cells, and
    // restyling of a run.
    for (int e = 1 + pick(2); e > 0; --e) {
      auto& r = rows[static_cast<std::size_t>(pick(h))];
      int at = pick(static_cast<int>(r.size()) + 1);
      switch (pick(3)) {
        case 0:
          for (int n = 1 + pick(3); n > 0; --n)
            r.insert(r.begin() + at, {alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))], styles[static_cast<std::size_t>(pick(6))]});
          break;
        case 1:
          r.erase(r.begin() + at, r.begin() + std::min<int>(at + 1 + pick(3), static_cast<int>(r.size())));
          break;
        default:
          for (int i = at; i < std::min<int>(at + pick(4), static_cast<int>(r.size())); ++i)
            r[static_cast<std::size_t>(i)].second = styles[static_cast<std::size_t>(pick(6))];
      }
    }
    draw();
    p.cursor = {pick(4) != 0, pick(w), pick(h), term::CursorShape::Default, Color()};
    p.frame();
    shifts += p.last.find('@') != std::string::npos || p.last.find('P') != std::string::npos;
    ASSERT_TRUE(p.Shows()) << "step " << step;
  }
  EXPECT_GT(shifts, 50) << "rows moved sideways are sent as moves";
}

}  // namespace
}  // namespace velto::terminal
