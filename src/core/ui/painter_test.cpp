#include "core/ui/painter.h"

#include <climits>

#include <gtest/gtest.h>

#include "core/term/sim_screen.h"

namespace velto::ui {
namespace {

using term::SimScreen;
using term::Style;

const Style A{term::Color::Palette(1), term::Color::Palette(2), 0};
const Style B{term::Color::Palette(3), term::Color::Palette(4), 0};

TEST(Rect, Operations) {
  Rect r{2, 3, 10, 5};
  EXPECT_EQ(r.Right(), 12);
  EXPECT_EQ(r.Bottom(), 8);
  EXPECT_TRUE(r.Contains(2, 3));
  EXPECT_FALSE(r.Contains(12, 3));
  EXPECT_EQ(r.Intersect({5, 0, 20, 4}), (Rect{5, 3, 7, 1}));
  EXPECT_EQ(r.Intersect({20, 20, 5, 5}), (Rect{20, 20, 0, 0}));
  EXPECT_EQ((Rect{0, 0, 4, 2}).CenteredIn({0, 0, 11, 5}), (Rect{3, 1, 4, 2}));
  EXPECT_EQ((Rect{0, 0, 14, 2}).CenteredIn({0, 0, 11, 5}), (Rect{-1, 1, 14, 2}));  // truncates toward zero
  EXPECT_EQ(r.Inset(1, 1), (Rect{3, 4, 8, 3}));
  EXPECT_EQ((Rect{70, 20, 20, 10}).ClampInto({0, 1, 80, 23}), (Rect{60, 14, 20, 10}));
  EXPECT_EQ((Rect{-5, 0, 100, 50}).ClampInto({0, 1, 80, 23}), (Rect{0, 1, 80, 23}));
}

TEST(Rect, SaturatesAtTheEdgeOfInt) {
  const int M = INT_MAX;
  Rect far{M - 1, M - 1, M, M};
  EXPECT_EQ(far.Right(), M);
  EXPECT_EQ(far.Bottom(), M);
  EXPECT_TRUE(far.Contains(M - 1, M - 1));
  EXPECT_EQ(far.Move(10, 10), (Rect{M, M, M, M}));
  EXPECT_EQ((Rect{INT_MIN, 0, 5, 5}).Move(-1, 0).X, INT_MIN);
  EXPECT_EQ((Rect{0, 0, M, M}).Intersect({-5, -5, M, M}), (Rect{0, 0, M - 5, M - 5}));
  EXPECT_EQ((Rect{0, 0, 2, 2}).Inset(-M, 0).W, M);
  EXPECT_EQ((Rect{0, 0, M, M}).ClampInto({0, 1, 80, 23}), (Rect{0, 1, 80, 23}));
}

TEST(Painter, GeometryFarOffScreenDrawsOnlyWhatIsVisible) {
  SimScreen s(10, 4);
  Painter root(s);
  // A window dragged out to the largest coordinates: its shadow and frame
  // must neither overflow nor walk two billion cells.
  const int M = INT_MAX;
  DrawShadow(root, Rect{M - 1, M - 1, M, M}, A);
  DrawFrame(root, Rect{M - 3, M - 3, M, M}, FrameKind::Double, A);
  DrawFrame(root, Rect{-3, 0, M, M}, FrameKind::Single, B);
  EXPECT_EQ(s.Row(0), "──────────");
  EXPECT_EQ(s.Row(1), "          ");
  root.HLine(-M, 2, M, U'x', A);
  root.HLine(0, 3, M, U'y', A);
  EXPECT_EQ(s.Row(2), "          ");
  EXPECT_EQ(s.Row(3), "yyyyyyyyyy");
  Painter far = root.Sub(Rect{M - 2, 0, M, M});
  EXPECT_EQ(far.Text(M - 1, 0, "abc", A), M);
  far.ShowCursor(M, M);
  EXPECT_FALSE(s.Cursor().visible);
  EXPECT_EQ(DrawLabel(root, M - 1, 0, "~a~bc", A, B), M);
}

TEST(Painter, SubClipsAndTranslates) {
  SimScreen s(10, 5);
  Painter root(s);
  Painter sub = root.Sub({7, 3, 6, 4});  // partly off-screen
  EXPECT_EQ(sub.Size(), (Rect{0, 0, 6, 4}));
  sub.Fill(sub.Size(), U'x', A);
  EXPECT_EQ(s.Row(3), "       xxx");
  EXPECT_EQ(s.Row(4), "       xxx");
  EXPECT_EQ(s.Row(2), "          ");
  EXPECT_EQ(sub.CellAt(0, 0).ch, U'x');
  EXPECT_EQ(sub.CellAt(4, 0).ch, U' ');  // outside the clip: space, default style
  EXPECT_EQ(sub.CellAt(4, 0).style, Style{});
  sub.ShowCursor(1, 1);
  EXPECT_TRUE(s.Cursor().visible);
  EXPECT_EQ(s.Cursor().x, 8);
  sub.ShowCursor(5, 1);
  EXPECT_FALSE(s.Cursor().visible);
}

TEST(Painter, TextLimited) {
  struct Case {
    int width;
    std::string text, want;
    int end;
  } cases[] = {
      {0, "ab", "      ", 0}, {1, "ab", "\xe2\x80\xa6     ", 1}, {2, "ab", "ab    ", 2},
      {3, "abcdef", "ab\xe2\x80\xa6   ", 3}, {6, "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9   ", 3},
      // Wide characters count two columns; one that does not fit whole is left out.
      {6, "中文字", "中文字", 6}, {5, "中文字", "中文… ", 5}, {4, "中文字", "中…   ", 3},
      {4, "a中文", "a中…  ", 4}, {3, "中x", "中x   ", 3},
      {2, "e\u0301xyz", "e\u0301…    ", 2},  // a mark stays with its character
  };
  for (const auto& c : cases) {
    SimScreen s(6, 1);
    Painter p(s);
    EXPECT_EQ(p.TextLimited(0, 0, c.width, c.text, A), c.end);
    EXPECT_EQ(s.Row(0), c.want);
  }
}

// A wide character whose right half would leave the clip is a blank, and a
// shadow over a wide character keeps it whole.
TEST(Painter, WideCharactersAtTheClip) {
  SimScreen s(6, 1);
  Painter p(s);
  Painter sub = p.Sub({0, 0, 3, 1});
  EXPECT_EQ(sub.Text(0, 0, "a中文", A), 5);
  EXPECT_EQ(s.Row(0), "a中   ");
  EXPECT_EQ(sub.Text(2, 0, "文", A), 4);
  EXPECT_EQ(s.Row(0), "a     ");  // writing over its right half blanked the left one
  p.Text(0, 0, "中文x", A);
  p.Shade({1, 0, 2, 1}, B);
  EXPECT_EQ(s.Row(0), "中文x ");
  EXPECT_EQ(s.StyleAt(1, 0), B);
  EXPECT_EQ(s.StyleAt(3, 0), B);  // the right half of 文 follows its left half
  EXPECT_EQ(s.StyleAt(4, 0), A);
}

TEST(Painter, FramesAndShadows) {
  SimScreen s(6, 4);
  Painter p(s);
  DrawFrame(p, {0, 0, 1, 3}, FrameKind::Single, A);
  DrawFrame(p, {0, 0, 3, 1}, FrameKind::Single, A);
  EXPECT_EQ(s.Text(), "      \n      \n      \n      \n");
  DrawFrame(p, {0, 0, 2, 2}, FrameKind::Double, A);
  EXPECT_EQ(s.Row(0), "╔╗    ");
  EXPECT_EQ(s.Row(1), "╚╝    ");
  DrawFrame(p, {2, 0, 4, 3}, FrameKind::Single, B);
  EXPECT_EQ(s.Row(0), "╔╗┌──┐");
  EXPECT_EQ(s.Row(1), "╚╝│  │");
  EXPECT_EQ(s.Row(2), "  └──┘");
  DrawShadow(p, {0, 0, 2, 2}, B);
  EXPECT_EQ(s.StyleAt(2, 1), B);  // right of the box, one row down
  EXPECT_EQ(s.RuneAt(2, 1), U'│');  // the character stays
  EXPECT_EQ(s.StyleAt(2, 0), B);   // already B from the frame
  EXPECT_EQ(s.StyleAt(1, 2), Style{});  // the bottom row starts two columns in
}

TEST(HotKeys, Split) {
  struct Case {
    std::string label;
    std::u32string text;
    char32_t key;
    int index;
  } cases[] = {
      {"~F~ile", U"File", U'f', 0}, {"E~x~it", U"Exit", U'x', 1}, {"abc~", U"abc", 0, -1},
      {"plain", U"plain", 0, -1},   {"~Ä~rger", U"Ärger", U'ä', 0}, {"a~b~c~d~", U"abcd", U'b', 1},
  };
  for (const auto& c : cases) {
    HotKey h = SplitHotKey(c.label);
    EXPECT_EQ(h.text, c.text) << c.label;
    EXPECT_EQ(h.key, c.key) << c.label;
    EXPECT_EQ(h.index, c.index) << c.label;
  }
  EXPECT_TRUE(MatchesHotKey("E~x~it", U'X'));
  EXPECT_FALSE(MatchesHotKey("plain", U'p'));
  EXPECT_EQ(LabelWidth("~F~ile"), 4);
  SimScreen s(6, 1);
  Painter p(s);
  EXPECT_EQ(DrawLabel(p, 1, 0, "E~x~it", A, B), 5);
  EXPECT_EQ(s.Row(0), " Exit ");
  EXPECT_EQ(s.StyleAt(2, 0), B);
  EXPECT_EQ(s.StyleAt(3, 0), A);
}

TEST(ScrollBars, ThumbPlacement) {
  struct Case {
    int len, pos, span, total;
    std::string want;
  } cases[] = {
      {1, 0, 1, 10, " "},
      {2, 0, 1, 10, "▲▼"},
      {3, 5, 1, 10, "▲▓▼"},
      {6, 0, 10, 5, "▲▓░░░▼"},    // everything fits: the thumb stays first
      {6, 90, 10, 100, "▲░░░▓▼"},  // at the end
      {6, 45, 10, 100, "▲░▓░░▼"},
  };
  for (const auto& c : cases) {
    SimScreen s(1, c.len);
    Painter p(s);
    DrawVScrollBar(p, 0, 0, c.len, c.pos, c.span, c.total, A, B);
    std::string col;
    for (int y = 0; y < c.len; ++y) col += s.Row(y);
    EXPECT_EQ(col, c.want) << c.len << " " << c.pos;
  }
  SimScreen s(4, 1);
  Painter p(s);
  DrawHScrollBar(p, 0, 0, 4, 0, 1, 1, A, B);
  EXPECT_EQ(s.Row(0), "◄▓░►");
}

}  // namespace
}  // namespace velto::ui
