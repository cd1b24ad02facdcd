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
          ok = got.Tail() && got.Style() == want.style;
        } else {
          bool wide = x + 1 < back.Width() && back.At(x + 1, y).ch == term::WideTail;
          bool tailed = x + 1 < back.Width() && l[static_cast<std::size_t>(x + 1)].Tail();
          ok = got.Rune == want.ch && got.Style() == want.style && tailed == wide;
        }
        if (!ok) diffs += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
      }
    }
    if (cursor.visible && (screen.Cursor() != Cursor{cursor.y, cursor.x})) diffs += " cursor";
    if (screen.CursorVisible() != cursor.visible) diffs += " cursor visibility";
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
  std::u32string right;                // cells that stay put at the row's right end (a window's frame)
  std::vector<Piece> before, after;    // the edited line's text
  std::vector<const char*> moves = {}; // sequences the encoder should use, in this order
  std::size_t most = 0;                // bytes the edited frame may take (0: no limit)
  const char* never = nullptr;         // bytes the edited frame must not hold (a cell sent again)
};

// Lines typed into and deleted from, in a window whose frame, scroll bar or
// shadow stay put at the right, or running to the terminal's last column.
TEST(Frames, EditedLinesShowExactly) {
  const std::u32string frame = U"\u2551\u2591";  // a window's frame and its shadow
  const Case cases[] = {
      // A letter typed before the frame: the run shifted ends before it.
      {"letter typed in a line", 40, frame,
       {{U"const ", kKeyword}, {U"x = ", kText}, {U"'abc';", kString}, {U" // and a comment", kText}},
       {{U"const ", kKeyword}, {U"x = ", kText}, {U"'aXbc';", kString}, {U" // and a comment", kText}},
       {"\x1b[P", "\x1b[@"}, 56, "\u2551"},
      {"letter deleted", 40, frame,
       {{U"const ", kKeyword}, {U"x = ", kText}, {U"'abc';", kString}, {U" // and a comment", kText}},
       {{U"const ", kKeyword}, {U"x = ", kText}, {U"'ac';", kString}, {U" // and a comment", kText}},
       {"\x1b[P", "\x1b[@"}, 70},
      {"three letters pasted", 40, frame,
       {{U"let ", kKeyword}, {U"value = other + 1;", kText}},
       {{U"let ", kKeyword}, {U"valXYZue = other + 1;", kText}}, {"\x1b[3P", "\x1b[3@"}},
      {"new style at the insertion's left edge", 40, frame,
       {{U"return ", kKeyword}, {U"a + b + c + d + e;", kText}},
       {{U"return ", kKeyword}, {U"!", kString}, {U"a + b + c + d + e;", kText}}, {"\x1b[P", "\x1b[@"}},
      {"style change right after the moved run", 40, frame,
       {{U"ab", kText}, {U"cdefghijkl", kString}, {U"mnop", kKeyword}},
       {{U"ab", kText}, {U"cdXefghijkl", kString}, {U"mnop", kText}}},
      // The blank a delete leaves before the frame takes the line's fill,
      // not the style of the text that moved away from it.
      {"letter deleted from a line ending in another style", 40, frame,
       {{U"let ", kKeyword}, {U"s = 'a longer string here'", kString}},
       {{U"let ", kKeyword}, {U"s = 'a longr string here'", kString}}, {"\x1b[P", "\x1b[@"}},
      {"wide characters in the moved run", 30, frame,
       {{U"s = '中文字符 and more';", kString}},
       {{U"s = 'x中文字符 and more';", kString}}, {"\x1b[P", "\x1b[@"}},
      {"wide character deleted", 30, frame,
       {{U"s = '中文字符 and more';", kString}},
       {{U"s = '文字符 and more';", kString}}, {"\x1b[2P", "\x1b[2@"}},
      {"narrow character replacing a wide one", 30, frame,
       {{U"s = '中文字符 and more';", kString}},
       {{U"s = 'x文字符 and more';", kString}}},
      // A wide character at the end of the line and one in the cells that
      // stay put: neither is cut by the delete that ends the run.
      {"wide character ending the moved run", 30, U"中\u2551",
       {{U"s = 'and more 中';", kString}},
       {{U"s = 'aZnd more 中';", kString}}, {"\x1b[P", "\x1b[@"}},
      {"wide character deleted before a wide one that stays", 30, U"中\u2551",
       {{U"s = 'and more 文';", kString}},
       {{U"s = 'nd more 文';", kString}}, {"\x1b[P", "\x1b[@"}},
      // Two letters typed and a wide character deleted after the next one:
      // the run could end inside a wide character, which the terminal
      // would blank whole.
      {"run ending in the middle of a wide character", 60, U"",
       {{U"a run of text long enough to move 中文 and a longer tail", kText}},
       {{U"XYa run of text long enough to move 中 and a longer tail", kText}}, {"\x1b[2P", "\x1b[2@"}},
      // A scroll bar in the last column: the run ends before it and the
      // last column is not sent again.
      {"letter typed beside a scroll bar in the last column", 40, U"\u25b2",
       {{U"function handler(event, context) {", kText}},
       {{U"function handlerX(event, context) {", kText}}, {"\x1b[P", "\x1b[@"}, 0, "\u25b2"},
      {"text to the last column, letter typed", 24, U"",
       {{U"abcdefghijklmnopqrstuvwx", kText}},
       {{U"abcdeZfghijklmnopqrstuvw", kText}}, {"\x1b[@"}},
      {"text to the last column, letter deleted", 24, U"",
       {{U"abcdefghijklmnopqrstuvwx", kText}},
       {{U"abcdefhijklmnopqrstuvwx", kText}}, {"\x1b[P"}},
      {"wide character pushed half over the right edge", 24, U"",
       {{U"abcdefghijklmnopqrstuv中", kText}},
       {{U"abcXdefghijklmnopqrstuv中", kText}}, {"\x1b[@"}},
      {"wide character pulled to the last column", 24, U"",
       {{U"abcdefghijklmnopqrstu中x", kText}},
       {{U"abcefghijklmnopqrstu中x", kText}}, {"\x1b[P"}},
      {"line emptied", 40, frame, {{U"console.log(value);", kText}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int h = 4;
    Player p(c.width, h);
    int cells = 0;
    for (char32_t r : c.right) cells += r >= 0x1100 ? 2 : 1;
    const int end = c.width - cells;
    auto draw = [&](const std::vector<Piece>& line) {
      for (int y = 0; y < h - 1; ++y) {
        if (y == 1) {
          drawRow(p.back, y, 0, end, line, kText);
        } else {
          drawRow(p.back, y, 0, end, {{U"// other line", kText}}, kText);
        }
        int x = end;
        for (char32_t r : c.right) {
          p.back.Set(x, y, r, x == end ? kFrame : kShadow);
          x += r >= 0x1100 ? 2 : 1;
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
    std::size_t at = 0;
    for (const char* m : c.moves) {
      at = p.last.find(m, at);
      ASSERT_NE(at, std::string::npos) << m << " in " << ::testing::PrintToString(p.last);
      at += std::string_view(m).size();
    }
    if (c.most) {
      EXPECT_LE(p.last.size(), c.most) << ::testing::PrintToString(p.last);
    }
    if (c.never) {
      EXPECT_EQ(p.last.find(c.never), std::string::npos) << ::testing::PrintToString(p.last);
    }
    p.frame();
    EXPECT_EQ(p.last, "") << "the encoder's idea of the terminal is what it shows";
  }
}

// Random rows edited at random places, in random styles (every attribute,
// every kind of colour), some running to the last column, some before cells
// that stay put at the right (a wide character among them), many frames in
// a row: the terminal shows every frame exactly.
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
      const int end = y % 3 == 1 ? w - 3 : w;
      int x = 0;
      for (auto [ch, st] : rows[static_cast<std::size_t>(y)]) {
        if (x >= end) break;
        p.back.Set(x, y, ch, st);
        x += ch >= 0x1100 ? 2 : 1;
      }
      // A frame at the right on some rows, after a wide character on others.
      if (y % 3 == 1) {
        for (x = end; x < w; ++x) p.back.Set(x, y, U' ', term::Style{});
        p.back.Set(end, y, U'中', styles[1]);
      }
      if (y % 3 != 2) p.back.Set(w - 1, y, U'|', styles[0]);
    }
  };
  for (auto& r : rows) {
    for (int n = pick(w + 4); n > 0; --n) r.emplace_back(alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))], styles[static_cast<std::size_t>(pick(6))]);
  }
  int shifts = 0, pairs = 0;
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
    bool insert = p.last.find('@') != std::string::npos, del = p.last.find('P') != std::string::npos;
    shifts += insert || del;
    pairs += insert && del;
    ASSERT_TRUE(p.Shows()) << "step " << step;
  }
  EXPECT_GT(shifts, 50) << "rows moved sideways are sent as moves";
  EXPECT_GT(pairs, 20) << "runs that end before cells that stay put are moved as a pair";
}

}  // namespace
}  // namespace velto::terminal
