#include "core/ui/listbox.h"

#include <map>

#include <gtest/gtest.h>

#include "core/term/sim_screen.h"
#include "core/theme/theme.h"
#include "core/ui/statusbar.h"

namespace velto::ui {
namespace {

using term::Button1;
using term::ButtonNone;
using term::Key;

std::vector<std::string> lines(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

TEST(ListBox, EmptyList) {
  term::SimScreen s(10, 3);
  Painter p(s);
  ListBox l;
  l.SetBounds({0, 0, 10, 3});
  l.SetFocused(true);
  int chosen = 0;
  l.OnChoose = [&](int) { ++chosen; };
  EXPECT_TRUE(l.HandleKey({Key::Enter, 0, 0}));
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(l.Selected(), -1);
  l.Draw(p, theme::Default(""));
  EXPECT_EQ(s.Row(0), "         ▲");
  EXPECT_EQ(s.Row(1), "         ▓");
}

TEST(ListBox, KeysScrollAndStopAtTheEnds) {
  term::SimScreen s(20, 10);
  Painter p(s);
  auto t = theme::Default("");
  ListBox l(lines(100));
  l.SetBounds({0, 0, 20, 10});
  std::vector<int> selected;
  l.OnSelect = [&](int i) { selected.push_back(i); };
  EXPECT_FALSE(l.HandleKey({Key::Down, 0, 0}));  // not focused
  l.SetFocused(true);
  l.HandleKey({Key::End, 0, 0});
  l.Draw(p, t);
  EXPECT_EQ(l.Selected(), 99);
  EXPECT_EQ(l.Top(), 90);
  EXPECT_EQ(s.Row(9).substr(0, 7), "line 99");
  EXPECT_EQ(s.StyleAt(0, 9), t.Style("list.selected"));
  EXPECT_EQ(s.StyleAt(18, 9), t.Style("list.selected"));  // filled across to the scroll bar
  l.HandleKey({Key::Down, 0, 0});
  l.HandleKey({Key::PgUp, 0, 0});
  l.HandleKey({Key::Home, 0, 0});
  l.HandleKey({Key::Up, 0, 0});
  EXPECT_EQ(selected, (std::vector<int>{99, 89, 0}));
  EXPECT_TRUE(l.HandleKey({Key::Rune, U'x', 0}));  // no line starts with x: taken, nothing moves
  EXPECT_EQ(l.Selected(), 0);
  EXPECT_FALSE(l.HandleKey({Key::Rune, U'l', term::ModAlt}));  // left for the dialog's hot keys
  EXPECT_EQ(l.Selected(), 0);
  l.SetFocused(false);
  l.Draw(p, t);
  EXPECT_EQ(s.StyleAt(0, 0), t.Style("list.unfocused"));
}

void click(Widget& w, int x, int y) {
  w.HandleMouse({x, y, Button1, 0});
  w.HandleMouse({x, y, ButtonNone, 0});
}

// NumberedRows gives "row i" for each of its rows, except the rows it marks,
// and counts what it is asked for.
struct NumberedRows : ListSource {
  int count = 0;
  std::map<int, std::string> marked;
  mutable int calls = 0, asked = 0;
  int Count() const override { return count; }
  std::vector<std::string> Rows(int first, int n) const override {
    ++calls;
    asked += n;
    EXPECT_GE(first, 0);
    EXPECT_LE(first + n, count);
    std::vector<std::string> out;
    for (int i = first; i < first + n; ++i) {
      auto m = marked.find(i);
      out.push_back(m != marked.end() ? m->second : "row " + std::to_string(i));
    }
    return out;
  }
};

// A list over a source that grows while it is shown: only the rows in view
// are asked for, the keys reach rows never drawn, and a place someone has
// moved to is kept as the source grows or shrinks.
TEST(ListBox, SourceGrowingWhileShown) {
  term::SimScreen s(20, 4);
  Painter p(s);
  auto t = theme::Default("");
  auto src = std::make_shared<NumberedRows>();
  src->count = 50;
  ListBox l;
  l.SetSource(src);
  l.SetBounds({0, 0, 20, 4});
  l.SetFocused(true);
  l.Draw(p, t);
  EXPECT_EQ(src->asked, 4);
  EXPECT_EQ(s.Row(0).substr(0, 5), "row 0");
  l.HandleKey({Key::End, 0, 0});
  l.Draw(p, t);
  EXPECT_EQ(l.Selected(), 49);
  EXPECT_EQ(l.Top(), 46);
  EXPECT_EQ(s.Row(3).substr(0, 6), "row 49");
  EXPECT_EQ(s.StyleAt(0, 3), t.Style("list.selected"));
  l.HandleKey({Key::Up, 0, 0});
  l.HandleKey({Key::Up, 0, 0});
  l.HandleKey({Key::PgUp, 0, 0});
  EXPECT_EQ(l.SelectedItem(), "row 43");

  src->count = 100'000;
  l.Changed();
  src->asked = 0;
  l.Draw(p, t);
  EXPECT_EQ(src->asked, 4);  // a hundred thousand rows, four drawn
  EXPECT_EQ(l.Selected(), 43);
  EXPECT_EQ(l.Top(), 43);
  EXPECT_EQ(s.Row(0).substr(0, 6), "row 43");
  l.HandleKey({Key::PgDn, 0, 0});
  l.Draw(p, t);
  EXPECT_EQ(l.Selected(), 47);
  EXPECT_EQ(s.Row(3).substr(0, 6), "row 47");
  l.HandleKey({Key::End, 0, 0});
  l.Draw(p, t);
  EXPECT_EQ(l.Top(), 99'996);
  EXPECT_EQ(s.Row(3).substr(0, 9), "row 99999");

  // A typed letter searches rows never drawn, going round, a block at a time.
  src->marked = {{70'000, "x marks"}, {20, "x too"}};
  src->calls = 0;
  l.HandleKey({Key::Rune, U'X', 0});
  EXPECT_EQ(l.Selected(), 20);
  l.HandleKey({Key::Rune, U'x', 0});
  EXPECT_EQ(l.SelectedItem(), "x marks");
  EXPECT_LT(src->calls, 200);

  // The wheel and the scroll bar move over the source's rows.
  l.Draw(p, t);
  l.HandleMouse({5, 1, term::WheelUp, 0});
  EXPECT_EQ(l.Selected(), 69'999);
  l.Draw(p, t);
  click(l, 19, 0);  // the up arrow
  l.Draw(p, t);
  EXPECT_EQ(s.Row(0).substr(0, 9), "row 69998");
  click(l, 5, 2);
  EXPECT_EQ(l.Selected(), 70'000);

  // Shrinking clamps the place; items replace the source.
  src->count = 10;
  l.Changed();
  EXPECT_EQ(l.Selected(), 9);
  l.Draw(p, t);
  EXPECT_EQ(l.Top(), 6);
  EXPECT_EQ(s.Row(3).substr(0, 5), "row 9");
  l.SetItems(lines(3));
  EXPECT_EQ(l.Selected(), 0);
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Rows(1, 5), (std::vector<std::string>{"line 1", "line 2"}));
  src->count = 0;
  l.SetSource(src);
  EXPECT_EQ(l.Selected(), -1);
  EXPECT_EQ(l.SelectedItem(), "");
}

// A single click selects, also on the line already selected; a second click
// on the same line within 400 ms chooses it.
TEST(ListBox, ClickSelectsDoubleClickChooses) {
  ListBox l(lines(5));
  l.SetBounds({2, 3, 20, 4});
  auto t = ListBox::Clock::time_point{};
  l.now = [&] { return t; };
  std::vector<int> chosen;
  l.OnChoose = [&](int i) { chosen.push_back(i); };
  EXPECT_FALSE(l.HandleMouse({0, 0, Button1, 0}));
  EXPECT_FALSE(l.HandleMouse({0, 0, ButtonNone, 0}));
  click(l, 5, 3);  // the selected line 0: selected, not chosen
  EXPECT_TRUE(chosen.empty());
  t += std::chrono::milliseconds(500);
  click(l, 5, 5);
  EXPECT_EQ(l.Selected(), 2);
  t += std::chrono::milliseconds(401);
  click(l, 5, 5);  // too late for a double click
  EXPECT_TRUE(chosen.empty());
  t += std::chrono::milliseconds(400);
  click(l, 5, 5);
  EXPECT_EQ(chosen, std::vector<int>{2});
  t += std::chrono::milliseconds(100);
  click(l, 5, 5);  // a third click starts a new series
  EXPECT_EQ(chosen, std::vector<int>{2});
  click(l, 5, 4);  // quickly, but on another line
  EXPECT_EQ(chosen, std::vector<int>{2});
  l.HandleMouse({5, 3, term::WheelDown, 0});
  EXPECT_EQ(l.Selected(), 2);
  t += std::chrono::seconds(1);
  click(l, 5, 6);  // the last row shows line 3; line 4 is past the view
  EXPECT_EQ(l.SelectedItem(), "line 3");
  // Dragging along the lines selects under the pointer and chooses nothing.
  t += std::chrono::seconds(1);
  l.HandleMouse({5, 3, Button1, 0});
  l.HandleMouse({5, 4, Button1, 0});
  l.HandleMouse({5, 3, Button1, 0});
  l.HandleMouse({5, 3, ButtonNone, 0});
  EXPECT_EQ(l.Selected(), 0);
  EXPECT_EQ(chosen, std::vector<int>{2});
  // Two quick clicks below the last line select it and choose nothing; nor
  // does a second click on a line the keys have moved away from.
  ListBox shortList(lines(2));
  shortList.SetBounds({0, 0, 20, 4});
  shortList.SetFocused(true);
  shortList.now = [&] { return t; };
  shortList.OnChoose = [&](int i) { chosen.push_back(i); };
  click(shortList, 5, 3);
  click(shortList, 5, 3);
  EXPECT_EQ(shortList.Selected(), 1);
  click(shortList, 5, 0);
  shortList.HandleKey({Key::Down, 0, 0});
  click(shortList, 5, 0);
  EXPECT_EQ(shortList.Selected(), 0);
  EXPECT_EQ(chosen, std::vector<int>{2});
}

// A list can be drawn in other styles, a style per line, and move further
// with the wheel (the project tree does all three).
TEST(ListBox, StylesPerLineAndWheelStep) {
  term::SimScreen s(20, 4);
  Painter p(s);
  auto t = theme::Default("");
  ListBox l(lines(10));
  l.SetBounds({0, 0, 20, 4});
  l.Styles = {.Normal = "tree.text", .Selected = "tree.selected", .Unfocused = "tree.unfocused"};
  l.LineStyle = [](int i) { return i % 2 ? "tree.directory" : "tree.text"; };
  l.WheelStep = 3;
  l.HandleMouse({5, 1, term::WheelDown, 0});
  l.HandleMouse({5, 1, term::WheelDown, 0});
  l.HandleMouse({5, 1, term::WheelUp, 0});
  EXPECT_EQ(l.Selected(), 3);
  l.Draw(p, t);
  ASSERT_NE(t.Style("tree.directory"), t.Style("tree.text"));
  ASSERT_NE(t.Style("list"), t.Style("tree.text"));
  EXPECT_EQ(s.StyleAt(0, 0), t.Style("tree.text"));       // line 0
  EXPECT_EQ(s.StyleAt(0, 1), t.Style("tree.directory"));  // line 1
  EXPECT_EQ(s.StyleAt(18, 3), t.Style("tree.unfocused"));  // line 3, selected
  EXPECT_EQ(s.StyleAt(12, 0), t.Style("tree.text"));       // the background past the text
}

// The scroll bar in the last column: an arrow scrolls one line, the track a
// page, the thumb drags; the view stays there until the selection moves.
TEST(ListBox, ScrollBar) {
  term::SimScreen s(30, 12);
  Painter p(s);
  auto t = theme::Default("");
  ListBox l(lines(100));
  l.SetBounds({0, 0, 20, 10});  // bar at column 19, rows 0..9
  l.Draw(p, t);
  click(l, 19, 9);  // down arrow
  l.Draw(p, t);
  EXPECT_EQ(l.Top(), 1);
  EXPECT_EQ(s.Row(0).substr(0, 6), "line 1");
  click(l, 19, 7);  // the track below the thumb: a page
  l.Draw(p, t);
  EXPECT_EQ(l.Top(), 11);
  click(l, 19, 0);  // up arrow
  l.Draw(p, t);
  EXPECT_EQ(l.Top(), 10);
  EXPECT_EQ(l.Selected(), 0);  // the selection stays where it was
  // The thumb, now on cell 1, dragged to the last track cell: the end.
  ASSERT_EQ(s.RuneAt(19, 1), U'▓');
  l.HandleMouse({19, 1, Button1, 0});
  l.HandleMouse({25, 8, Button1, 0});
  l.Draw(p, t);
  EXPECT_EQ(l.Top(), 90);
  l.HandleMouse({25, 8, ButtonNone, 0});
  EXPECT_EQ(s.RuneAt(19, 8), U'▓');
  // Moving the selection brings it back into view.
  l.Select(5);
  l.Draw(p, t);
  EXPECT_EQ(l.Top(), 5);
}

TEST(StatusBar, ItemsExtraAndMessage) {
  term::SimScreen s(80, 1);
  Painter p(s);
  auto t = theme::Default("");
  StatusBar b;
  b.SetBounds({0, 0, 80, 1});
  std::vector<std::string> ran;
  std::vector<StatusItem> items;
  for (auto [k, l] : std::vector<std::pair<std::string, std::string>>{
           {"F1", "Describe"}, {"F2", "Save"}, {"F3", "Open"}, {"F6", "Window"}, {"F7", "Next"}, {"F10", "Menu"},
           {"Alt-X", "Exit"}})
    items.push_back({k, l, [&ran, k] { ran.push_back(k); }});
  b.SetItems(items);
  b.SetExtra(std::string(30, 'e'));
  b.Draw(p, t);
  EXPECT_EQ(s.Row(0).substr(0, 26), " F1 Describe  F2 Save  F3 ");
  EXPECT_EQ(s.Row(0).substr(49, 30), std::string(30, 'e'));
  EXPECT_EQ(s.StyleAt(49, 0), t.Style("statusbar.hint"));
  EXPECT_EQ(s.StyleAt(1, 0), t.Style("statusbar.key"));
  // "F7 Next" would reach column 49: not drawn, and not clickable.
  EXPECT_EQ(s.Row(0).substr(32, 17), "F6 Window        ");
  click(b, 15, 0);
  click(b, 45, 0);
  EXPECT_EQ(ran, std::vector<std::string>{"F2"});
  b.SetMessage("Saved.");
  b.Draw(p, t);
  EXPECT_EQ(s.Row(0).substr(0, 8), " Saved. ");
  EXPECT_TRUE(b.HandleMouse({15, 0, Button1, 0}));
  EXPECT_TRUE(b.HandleMouse({15, 0, ButtonNone, 0}));
  EXPECT_EQ(ran.size(), 1u);
  b.SetMessage("");
  // An item runs only on the release of a press it took: a drag along the
  // line, or from one item to another, runs nothing.
  b.HandleMouse({2, 0, Button1, 0});
  for (int x = 3; x < 30; ++x) b.HandleMouse({x, 0, Button1, 0});
  b.HandleMouse({23, 0, ButtonNone, 0});
  b.HandleMouse({23, 0, ButtonNone, 0});
  b.HandleMouse({15, 0, Button1, 0});
  b.HandleMouse({15, 0, Button1, 0});
  b.HandleMouse({25, 0, ButtonNone, 0});  // released on F3
  EXPECT_EQ(ran.size(), 1u);
  b.HandleMouse({15, 0, Button1, 0});
  b.HandleMouse({40, 0, Button1, 0});
  b.HandleMouse({16, 0, ButtonNone, 0});  // back on F2 for the release
  EXPECT_EQ(ran, (std::vector<std::string>{"F2", "F2"}));
  // A long extra text is cut to W - 2 characters.
  b.SetMessage("");
  b.SetExtra(std::string(100, 'x'));
  b.Draw(p, t);
  EXPECT_EQ(s.Row(0), " " + std::string(78, 'x') + " ");
}

}  // namespace
}  // namespace velto::ui
