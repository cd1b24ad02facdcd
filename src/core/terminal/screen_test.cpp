/*
 * Checks the screen's visible text, cursor, modes and history, mostly by sending escape sequences
 * through a Parser attached to it. Some cases call the screen directly, where a sequence would not
 * reach the same path or is not needed. Sequences count rows and columns from 1, while the
 * expected cursors and rows count from 0. Each test builds its own screens, small enough in most
 * cases for the expected contents to be worked out by hand.
 */
#include "core/terminal/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/unicode.h"
#include "core/terminal/parser.h"

namespace velto::terminal {
namespace {

using term::Color;
using term::Style;

void numberLines(Parser& p, int from, int to) {
  // The line break goes before each number except the first, so the last number stays on the
  // cursor's row and causes no extra scroll.
  for (int i = from; i <= to; ++i) p.Write((i == from ? "" : "\r\n") + std::to_string(i));
}

TEST(Screen, NewScreenClampsSizeAndIsBlank) {
  Screen s(0, -3);
  EXPECT_EQ(s.Size(), (ScreenSize{1, 1}));
  Screen t(4, 2);
  EXPECT_EQ(t.Line(1).size(), 4u);
  EXPECT_EQ(t.Line(1)[3], Cell::Blank(Style{}));
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(t.AutoWrap());
  EXPECT_EQ(t.MaxScrollback(), 2000);
}

TEST(Screen, WritingTheLastColumnDefersTheWrap) {
  Screen s(80, 3);
  Parser p(s);
  // The text exactly fills row 2, the bottom one. Nothing may scroll until one more character
  // arrives.
  p.Write("\x1b[3;1H" + std::string(80, 'a'));
  EXPECT_EQ(s.Cursor(), (Cursor{2, 79}));
  EXPECT_TRUE(s.WrapPending());
  EXPECT_EQ(s.ScrollbackLen(), 0);
  p.Write("b");  // on the region's bottom: scrolls
  EXPECT_EQ(s.Cursor(), (Cursor{2, 1}));
  EXPECT_EQ(s.RowText(1), std::string(80, 'a'));
  EXPECT_EQ(s.RowText(2), "b");
  EXPECT_EQ(s.ScrollbackLen(), 1);
}

TEST(Screen, ScrollbackOnlyFromAFullWidthRegionAtTheTop) {
  Screen s(10, 12);
  Parser p(s);
  // The x is written on row 10, the region's bottom. Two line feeds there scroll the region twice,
  // which takes it to row 8.
  p.Write("\x1b[6;11r\x1b[11;1Hx\n\n");  // region rows 5..10
  EXPECT_EQ(s.ScrollbackLen(), 0);
  EXPECT_EQ(s.RowText(8), "x");
  p.Write("\x1b[r\x1b[12;1Hy\n");
  EXPECT_EQ(s.ScrollbackLen(), 1);
}

TEST(Screen, ScrollbackKeepsTheNewest2000Lines) {
  Screen s(20, 10);
  Parser p(s);
  numberLines(p, 1, 2500);
  // 2490 lines left the screen; the oldest 490 are gone.
  ASSERT_EQ(s.ScrollbackLen(), 2000);
  EXPECT_EQ(Screen::LineText(s.ScrollbackLine(0)), "491");
  EXPECT_EQ(Screen::LineText(s.ScrollbackLine(1999)), "2490");
  EXPECT_EQ(s.RowText(0), "2491");
  EXPECT_EQ(s.RowText(9), "2500");
}

TEST(Screen, NoScrollbackWhenTheLimitIsZero) {
  Screen s(10, 2);
  s.SetMaxScrollback(0);
  Parser p(s);
  numberLines(p, 1, 5);
  EXPECT_EQ(s.ScrollbackLen(), 0);
  EXPECT_EQ(s.RowText(1), "5");
}

TEST(Screen, AlternateScreenRestoresThePrimaryExactly) {
  Screen s(10, 4);
  Parser p(s);
  numberLines(p, 1, 6);
  // The colour is set before the switch and reset on the alternate screen, so the green expected
  // at the end can only come from the parked style.
  p.Write("\x1b[32m");
  const int history = s.ScrollbackLen();
  const auto cursor = s.Cursor();
  std::vector<Line> before;
  for (int r = 0; r < 4; ++r) before.push_back(s.Line(r));
  s.UseAlternate(true);
  EXPECT_EQ(s.ScrollbackLen(), 0);
  EXPECT_EQ(s.RowText(0), "");
  // Scroll and clear on the alternate screen: nothing reaches the history.
  numberLines(p, 100, 120);
  p.Write("\x1b[2J\x1b[0m");
  EXPECT_EQ(s.ScrollbackLen(), 0);
  s.UseAlternate(true);  // already there: nothing happens
  EXPECT_TRUE(s.Alternate());
  s.UseAlternate(false);
  EXPECT_EQ(s.ScrollbackLen(), history);
  EXPECT_EQ(s.Cursor(), cursor);
  EXPECT_EQ(s.Style(), Style{}.Foreground(Color::Palette(2)));
  for (int r = 0; r < 4; ++r) EXPECT_EQ(s.Line(r), before[static_cast<std::size_t>(r)]) << r;
}

TEST(Screen, ShrinkingKeepsTheCursorRowVisible) {
  struct Case {
    int cursorRow;
    int wantScrollback;
    int wantCursorRow;
    std::string wantTop;
  };
  // Going from 24 to 20 rows, cursor row 23 needs 23 - 20 + 1 = 4 rows gone, so "5" is on top. Row
  // 21 needs 2, and row 3 needs none, so there the bottom rows are cut.
  for (const auto& c : std::vector<Case>{{23, 4, 19, "5"}, {3, 0, 3, "1"}, {21, 2, 19, "3"}}) {
    Screen s(10, 24);
    Parser p(s);
    numberLines(p, 1, 24);
    s.MoveTo(c.cursorRow, 0);
    s.Resize(10, 20);
    EXPECT_EQ(s.ScrollbackLen(), c.wantScrollback) << c.cursorRow;
    EXPECT_EQ(s.Cursor().Row, c.wantCursorRow) << c.cursorRow;
    EXPECT_EQ(s.RowText(0), c.wantTop) << c.cursorRow;
    EXPECT_EQ(s.ScrollBottom(), 19);
  }
}

TEST(Screen, NarrowingCutsAndWideningShowsBlanks) {
  Screen s(10, 2);
  Parser p(s);
  // The three wide characters fill columns 0 to 5, so a width of 5 keeps only the head of the
  // third, in column 4.
  p.Write("abcdefghij\r\n\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad");
  s.Resize(5, 2);
  EXPECT_EQ(s.RowText(0), "abcde");
  // The wide character cut in half at the new edge becomes a blank.
  EXPECT_EQ(s.RowText(1), "\xe4\xb8\xad\xe4\xb8\xad");
  EXPECT_EQ(s.Line(1)[4].Rune, U' ');
  // Widening does not bring back text that was cut, and the cursor stays in column 4, where
  // narrowing had put it.
  s.Resize(10, 2);
  EXPECT_EQ(s.RowText(0), "abcde");
  EXPECT_EQ(s.Line(0).size(), 10u);
  EXPECT_EQ(s.Cursor(), (Cursor{1, 4}));
}

TEST(Screen, ResizeWithAlternateShownKeepsTheParkedTopRows) {
  Screen s(10, 6);
  Parser p(s);
  numberLines(p, 1, 6);
  p.Write("\x1b[?1049h");
  // The parked cursor is on row 5, yet rows 1 to 3 of the text stay and nothing enters the
  // history, unlike when the primary itself is shrunk.
  s.Resize(8, 3);
  EXPECT_EQ(s.ScrollbackLen(), 0);
  p.Write("\x1b[?1049l");
  EXPECT_EQ(s.ScrollbackLen(), 0);
  EXPECT_EQ(s.RowText(0), "1");
  EXPECT_EQ(s.RowText(2), "3");
  EXPECT_EQ(s.Cursor(), (Cursor{2, 1}));  // parked (5,1), limited to the new size
}

TEST(Screen, EraseDisplayKeepsTheScrollback) {
  Screen s(10, 3);
  Parser p(s);
  numberLines(p, 1, 5);
  ASSERT_EQ(s.ScrollbackLen(), 2);
  p.Write("\x1b[2J\x1b[3J");
  EXPECT_EQ(s.ScrollbackLen(), 2);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(s.RowText(r), "");
}

TEST(Screen, EraseDisplayModes) {
  struct Case {
    std::string seq;
    std::vector<std::string> want;
  };
  for (const auto& c : std::vector<Case>{
           {"\x1b[J", {"aaaa", "b", ""}},
           {"\x1b[1J", {"", "  bb", "cccc"}},
           {"\x1b[2J", {"", "", ""}},
           {"\x1b[5J", {"aaaa", "b", ""}},  // an unknown mode reads as 0
       }) {
    Screen s(4, 3);
    Parser p(s);
    // The cursor ends on the second b. Erasing to the end therefore leaves one b, and erasing from
    // the start includes the cursor's own cell and leaves two.
    p.Write("aaaa\r\nbbbb\r\ncccc\x1b[2;2H" + c.seq);
    std::vector<std::string> got;
    for (int r = 0; r < 3; ++r) got.push_back(s.RowText(r));
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.seq);
  }
}

TEST(Screen, UnknownEraseModeChangesNothing) {
  Screen s(4, 2);
  Parser p(s);
  p.Write("abcd");
  ASSERT_TRUE(s.WrapPending());
  // The screen is called directly, because the parser turns an unknown mode into 0. The text must
  // stay, but the pending wrap is still cleared.
  s.EraseDisplay(7);
  s.EraseLine(7);
  EXPECT_EQ(s.RowText(0), "abcd");
  EXPECT_FALSE(s.WrapPending());
}

TEST(Screen, RejectedScrollRegionKeepsTheCursor) {
  Screen s(10, 10);
  s.MoveTo(4, 4);
  // Equal limits make a region of one row, which is refused, so the cursor is not sent home.
  s.SetScrollRegion(6, 6);
  EXPECT_EQ(s.Cursor(), (Cursor{4, 4}));
  EXPECT_EQ(s.ScrollBottom(), 9);
}

TEST(Screen, RestoreWithoutSaveGoesHome) {
  Screen s(10, 10);
  s.SetStyle(Style{}.With(term::AttrBold));
  s.MoveTo(3, 3);
  // With nothing saved, the default position and style are restored, so the bold set above is lost
  // too.
  s.RestoreCursor();
  EXPECT_EQ(s.Cursor(), (Cursor{0, 0}));
  EXPECT_EQ(s.Style(), Style{});
}

TEST(Screen, WideCharactersSurviveLineEdits) {
  // Inserting, deleting and erasing next to a wide character never leaves
  // half of one behind.
  struct Case {
    std::string seq;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"\x1b[2G\x1b[@", "a \xe4\xb8\xad" "b"},
           {"\x1b[3G\x1b[@", "a   b"},       // inside the wide character
           {"\x1b[2G\x1b[P", "a b"},
           {"\x1b[3G\x1b[X", "a  b"},
           {"\x1b[3G\x1b[1K", "   b"},
           {"\x1b[2G\x1b[4@", "a"},          // pushed off the end
           {"\x1b[1G\x1b[3@", "   a"},       // its tail pushed off the end
       }) {
    Screen s(5, 1);
    Parser p(s);
    // The row starts as a in column 0, the wide character in 1 and 2, b in 3 and a blank in 4. The
    // literal is split before "b" because b is a hex digit and would otherwise extend the escape.
    p.Write("a\xe4\xb8\xad" "b" + c.seq);
    EXPECT_EQ(s.RowText(0), c.want) << testing::PrintToString(c.seq);
    const Line& l = s.Line(0);
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i].Tail()) {
        // Each tail must directly follow a two-column character, and each such character must be
        // followed by a tail; this catches halves that RowText would not show.
        EXPECT_TRUE(i > 0 && !l[i - 1].Tail() && unicode::CharWidth(l[i - 1].Rune) == 2) << i;
      } else if (unicode::CharWidth(l[i].Rune) == 2) {
        EXPECT_TRUE(i + 1 < l.size() && l[i + 1].Tail()) << i;
      }
    }
  }
}

TEST(Screen, ResetRestoresEverything) {
  Screen s(10, 4);
  Parser p(s);
  numberLines(p, 1, 8);
  // Each mode is moved away from its default and the alternate screen is entered last, so the
  // reset must also discard the parked history of 4 lines.
  p.Write("\x1b[2;3r\x1b[?1h\x1b[?7l\x1b[?25l\x1b[?2004h\x1b[31m\x1b[?1049h");
  // The literal is split because c is a hex digit and would be read as part of the escape.
  p.Write("\x1b" "c");
  EXPECT_FALSE(s.Alternate());
  EXPECT_EQ(s.ScrollbackLen(), 0);
  EXPECT_EQ(s.RowText(0), "");
  EXPECT_EQ(s.Cursor(), (Cursor{0, 0}));
  EXPECT_TRUE(s.AutoWrap());
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_FALSE(s.ApplicationCursor());
  EXPECT_FALSE(s.BracketedPaste());
  EXPECT_EQ(s.ScrollTop(), 0);
  EXPECT_EQ(s.ScrollBottom(), 3);
  EXPECT_EQ(s.Style(), Style{});
  EXPECT_EQ(s.MaxScrollback(), 2000);
}

TEST(Screen, FullScrollbackAt200ColumnsStaysSmall) {
  Screen s(200, 60);
  Parser p(s);
  std::string line(199, 'x');
  // Of the 2100 line feeds, 59 move down the screen and 2041 scroll, enough to fill the history. A
  // line has 200 cells of 16 bytes, so 2060 lines need about 6.6 million bytes, below the limit of
  // 10 MiB.
  for (int i = 0; i < 2100; ++i) p.Write(line + "\r\n");
  ASSERT_EQ(s.ScrollbackLen(), 2000);
  EXPECT_LT(s.MemoryBytes(), 10u << 20);
}

}  // namespace
}  // namespace velto::terminal
