/*
 * Checks how a stream of mouse reports, each carrying the buttons held at that moment, becomes
 * presses, drags, releases and clicks, and how a scroll bar maps cells to parts and positions. The
 * trackers remember earlier reports, so the order of the Next calls matters: the same report can
 * be a press or a drag. The scroll bar helpers get the whole state as arguments, and drawing and
 * dragging are checked against each other.
 */
#include "core/ui/pointer.h"

#include <gtest/gtest.h>

#include "core/ui/painter.h"

namespace velto::ui {
namespace {

using term::Button1;
using term::ButtonNone;

TEST(PressTracker, TellsPressDragAndRelease) {
  PressTracker t;
  EXPECT_EQ(t.Next({1, 1, ButtonNone, 0}), Phase::Hover);
  EXPECT_EQ(t.Next({1, 1, Button1, 0}), Phase::Press);
  EXPECT_EQ(t.Next({2, 1, Button1, 0}), Phase::Drag);
  EXPECT_EQ(t.Next({2, 1, term::WheelDown, 0}), Phase::Wheel);  // a wheel turn does not end the drag
  EXPECT_EQ(t.Next({3, 1, Button1, 0}), Phase::Drag);
  EXPECT_EQ(t.Next({3, 1, ButtonNone, 0}), Phase::Release);
  EXPECT_EQ(t.Next({3, 1, ButtonNone, 0}), Phase::Hover);
  EXPECT_EQ(t.Next({3, 1, Button1, 0}), Phase::Press);
  // Button1 is still down from the line above, so without Reset the next report would be a Drag.
  t.Reset();
  EXPECT_EQ(t.Next({3, 1, Button1, 0}), Phase::Press);
}

TEST(ClickTracker, ClicksOnlyOnAReleaseBackOnThePressedControl) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, bool>> events;  // buttons, inside
    bool clicked;
  };
  const Case cases[] = {
      {"press and release inside", {{Button1, true}, {ButtonNone, true}}, true},
      {"out and back in", {{Button1, true}, {Button1, false}, {Button1, true}, {ButtonNone, true}}, true},
      {"released outside", {{Button1, true}, {Button1, false}, {ButtonNone, false}}, false},
      {"secondary button", {{term::Button2, true}, {ButtonNone, true}}, false},
      {"motion with the button up", {{ButtonNone, true}, {ButtonNone, true}}, false},
  };
  for (const auto& c : cases) {
    ClickTracker t;
    bool clicked = false;
    // The result is gathered over all events, so a click reported too early also fails a case that
    // expects none.
    for (auto [buttons, inside] : c.events) clicked |= t.Next({0, 0, buttons, 0}, inside);
    EXPECT_EQ(clicked, c.clicked) << c.name;
  }
  ClickTracker t;
  t.Next({0, 0, Button1, 0}, true);
  EXPECT_TRUE(t.ShownPressed());
  // The button is still held, but the pointer has left the control, so it no longer shows as
  // pressed.
  t.Next({0, 0, Button1, 0}, false);
  EXPECT_FALSE(t.ShownPressed());
}

TEST(ScrollBar, PartsAndThumbPositions) {
  // A bar of 12 cells: arrows at 0 and 11, track 1..10. 100 lines, 10 shown,
  // at line 45: thumb offset 45 * 9 / 90 = 4, so on cell 5.
  EXPECT_EQ(thumbOffset(12, 45, 10, 100), 4);
  EXPECT_EQ(HitBar(0, 12, 45, 10, 100), BarPart::LineBack);
  EXPECT_EQ(HitBar(3, 12, 45, 10, 100), BarPart::PageBack);
  EXPECT_EQ(HitBar(5, 12, 45, 10, 100), BarPart::Thumb);
  EXPECT_EQ(HitBar(6, 12, 45, 10, 100), BarPart::PageForward);
  EXPECT_EQ(HitBar(11, 12, 45, 10, 100), BarPart::LineForward);
  EXPECT_EQ(PressBar(BarPart::LineBack, 45, 10), 44);
  EXPECT_EQ(PressBar(BarPart::PageForward, 45, 10), 55);
  // Dragging the thumb to a cell scrolls to where drawing puts it on that cell.
  for (int cell = 1; cell <= 10; ++cell) {
    // The 91 possible positions (0 to 90) share 10 track cells, so the round trip has to start
    // from the cell, not from the position.
    int pos = ThumbPosition(cell, 12, 10, 100);
    EXPECT_EQ(thumbOffset(12, pos, 10, 100) + 1, cell) << cell;
  }
  EXPECT_EQ(ThumbPosition(1, 12, 10, 100), 0);
  EXPECT_EQ(ThumbPosition(10, 12, 10, 100), 90);
  EXPECT_EQ(ThumbPosition(40, 12, 10, 100), 90);  // past the end: clamped
  EXPECT_EQ(ThumbPosition(5, 12, 10, 8), 0);      // everything fits
}

}  // namespace
}  // namespace velto::ui
