/*
 * Checks colour lookup by name, the wide-character rules of the cell grid and the event queue, all
 * through a screen built from just a width and a height. Writes go in by column and row and are
 * read back as a row of UTF-8 text or as single cells. Events come out of PollEvent in the order
 * they went in.
 */
#include "core/term/sim_screen.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velto::term {
namespace {

TEST(Color, Names) {
  EXPECT_EQ(ColorFromName("navy"), Color::Palette(4));
  EXPECT_EQ(ColorFromName("grey"), Color::Palette(8));
  EXPECT_EQ(ColorFromName("gray"), Color::Palette(8));
  EXPECT_EQ(ColorFromName("aqua"), Color::Palette(14));
  EXPECT_EQ(ColorFromName("cornflowerblue"), Color::RGB(0x6495ed));
  EXPECT_EQ(ColorFromName("darkslategrey"), Color::RGB(0x2f4f4f));
  EXPECT_FALSE(ColorFromName("Navy").has_value());
  EXPECT_FALSE(ColorFromName("nosuch").has_value());
}

TEST(SimScreen, EventsInOrderAndResize) {
  SimScreen s(10, 4);
  s.InjectRune(U'a');
  s.SetSize(20, 5);
  s.PostEvent(WakeEvent{});
  EXPECT_EQ(Describe(*s.PollEvent()), "'a'");
  EXPECT_EQ(Describe(*s.PollEvent()), "Resize(20x5)");
  EXPECT_EQ(Describe(*s.PollEvent()), "Wake");
  // Blocking is not switched on here, so an empty queue answers at once with nothing.
  EXPECT_FALSE(s.PollEvent().has_value());
  EXPECT_EQ(s.Width(), 20);
  s.SetContent(1, 0, U'\u2591', Style{});
  // U+2591 takes three bytes in UTF-8, so four bytes cover columns 0 and 1: one blank and the
  // shade.
  EXPECT_EQ(s.Row(0).substr(0, 4), " \xe2\x96\x91");
}

// What a row shows after a sequence of writes: a wide character fills two
// cells, and writing over either half of one blanks the other half.
TEST(CellGrid, WideCharactersAndTheirHalves) {
  struct write {
    int x;
    char32_t ch;
    char32_t mark = 0;  // with a mark: Combine at x instead
  };
  struct Case {
    const char* name;
    std::vector<write> writes;
    // A wide character is one character here but two of the five columns: "中x" and two blanks fill
    // 2 + 1 + 2.
    const char* row;
  } cases[] = {
      {"wide takes two cells", {{0, U'中'}, {2, U'x'}}, "中x  "},
      {"narrow over the left half", {{0, U'中'}, {0, U'a'}}, "a    "},
      {"narrow over the right half", {{0, U'中'}, {1, U'b'}}, " b   "},
      {"wide over the right half of another", {{0, U'中'}, {1, U'文'}}, " 文  "},
      {"wide over a narrow then a wide", {{2, U'文'}, {1, U'中'}}, " 中  "},
      {"no room at the right edge", {{4, U'中'}}, "     "},
      {"combining mark joins its character", {{1, U'e'}, {1, 0, U'\u0301'}}, " e\u0301   "},
      {"a mark on a tail goes to its head", {{0, U'中'}, {1, 0, U'\u0301'}}, "中\u0301   "},
      {"VS16 widens a narrow character", {{0, U'\u2764'}, {0, 0, 0xFE0F}, {2, U'z'}}, "\u2764\ufe0fz  "},
      {"VS16 at the edge has no room", {{4, U'\u2764'}, {4, 0, 0xFE0F}}, "    \u2764"},
      {"a lone combining mark is a blank", {{0, U'\u0301'}}, "     "},
  };
  for (const auto& c : cases) {
    SimScreen s(5, 1);
    for (const auto& w : c.writes) {
      // Zero means no mark, so two-value entries go to SetContent; with a mark set, ch is ignored.
      if (w.mark) {
        s.SetCombining(w.x, 0, w.mark);
      } else {
        s.SetContent(w.x, 0, w.ch, Style{});
      }
    }
    EXPECT_EQ(s.Row(0), c.row) << c.name;
  }
  // A tail restyled stays a tail; the same wide character in a new style keeps both halves.
  SimScreen s(4, 1);
  Style red{Color::Palette(1), Color{}, AttrNone};
  s.SetContent(0, 0, U'中', Style{});
  s.SetContent(1, 0, WideTail, red);
  EXPECT_EQ(s.RuneAt(1, 0), WideTail);
  EXPECT_EQ(s.StyleAt(1, 0), red);
  s.SetContent(0, 0, U'中', red);
  EXPECT_EQ(s.Row(0), "中  ");
  EXPECT_EQ(s.StyleAt(0, 0), red);
  // Column 2 holds a blank, so this tail has no head to its left.
  s.SetContent(3, 0, WideTail, red);  // not a tail: a blank
  EXPECT_EQ(s.RuneAt(3, 0), U' ');
}

TEST(SimScreen, BlockingPollWakesOnPostFromAnotherThread) {
  SimScreen s;
  s.SetBlocking(true);
  // The post may land before or during the poll, and either order must pass. Declared after the
  // screen, the thread is joined before the screen is destroyed.
  std::jthread t([&] { s.PostEvent(WakeEvent{}); });
  EXPECT_TRUE(s.PollEvent().has_value());
  // The only event is already taken, so closing is what lets the next blocking poll return empty.
  s.Close();
  EXPECT_FALSE(s.PollEvent().has_value());
}

}  // namespace
}  // namespace velto::term
