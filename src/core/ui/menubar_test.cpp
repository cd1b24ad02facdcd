#include "core/ui/menubar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/term/sim_screen.h"
#include "core/theme/theme.h"

namespace velto::ui {
namespace {

using term::Key;

struct Bar {
  std::vector<std::string> ran;
  bool editEnabled = true;
  int opened = 0;
  MenuBar bar;
  Bar(int width = 80) {
    auto act = [this](std::string name) { return [this, name] { ran.push_back(name); }; };
    MenuItem sub{"~R~ecent", "", nullptr, nullptr, false, {{"~A~.js", "", act("a.js"), nullptr, false, {}},
                                                           {"~B~.js", "", act("b.js"), nullptr, false, {}}}};
    Menu file{"~F~ile", {{"~N~ew", "F4", act("new"), nullptr, false, {}}, MenuItem::Sep(), sub,
                         {"E~x~it", "Alt-X", act("exit"), nullptr, false, {}}}, nullptr};
    Menu edit{"~E~dit", {{"~U~ndo", "Ctrl-Z", act("undo"), [this] { return editEnabled; }, false, {}},
                         {"~R~edo", "", act("redo"), [this] { return editEnabled; }, false, {}}},
              [this](Menu&) { ++opened; }};
    Menu help{"~H~elp", {{"~A~bout", "", act("about"), nullptr, false, {}}}, nullptr};
    bar = MenuBar({file, edit, help});
    bar.SetBounds({0, 0, width, 1});
  }
  void key(Key k, char32_t c = 0, std::uint8_t mods = 0) { bar.HandleKey({k, c, mods}); }
  bool mouse(int x, int y, std::uint8_t buttons) { return bar.HandleMouse({x, y, buttons, 0}); }
  void click(int x, int y) {
    mouse(x, y, term::Button1);
    mouse(x, y, term::ButtonNone);
  }
};

TEST(MenuBar, KeysOpenNavigateAndChoose) {
  Bar b;
  EXPECT_FALSE(b.bar.HandleKey({Key::Rune, U'x', 0}));
  b.key(Key::F10);
  EXPECT_EQ(b.bar.OpenIndex(), 0);
  EXPECT_EQ(b.bar.Highlight(), 0);
  b.key(Key::Down);  // skips the separator
  EXPECT_EQ(b.bar.Highlight(), 2);
  b.key(Key::Right);  // opens the submenu
  EXPECT_EQ(b.bar.OpenItem(), 2);
  b.key(Key::Down);
  b.key(Key::Enter);
  EXPECT_EQ(b.ran, std::vector<std::string>{"b.js"});
  EXPECT_FALSE(b.bar.Open());
  b.key(Key::Rune, U'e', term::ModAlt);
  EXPECT_EQ(b.bar.OpenIndex(), 1);
  EXPECT_EQ(b.opened, 1);
  EXPECT_TRUE(b.bar.HandleKey({Key::Rune, U'q', 0}));  // no match: consumed, stays open
  EXPECT_TRUE(b.bar.Open());
  EXPECT_FALSE(b.bar.HandleKey({Key::F5, 0, 0}));
  b.key(Key::Right);
  b.key(Key::Right);  // from the last menu to the first
  EXPECT_EQ(b.bar.OpenIndex(), 0);
  b.key(Key::Left);
  EXPECT_EQ(b.bar.OpenIndex(), 2);
  b.key(Key::Left);
  EXPECT_EQ(b.opened, 2);  // OnOpen runs on every opening
  b.key(Key::Rune, U'R');
  EXPECT_EQ(b.ran.back(), "redo");
  b.key(Key::F10);
  b.key(Key::Esc);
  EXPECT_FALSE(b.bar.Open());
}

TEST(MenuBar, AllUnusableItems) {
  Bar b;
  b.editEnabled = false;
  b.bar.OpenMenu(1);
  EXPECT_EQ(b.bar.Highlight(), 0);
  b.key(Key::Down);
  b.key(Key::Up);
  EXPECT_EQ(b.bar.Highlight(), 0);
  b.key(Key::Enter);
  EXPECT_TRUE(b.ran.empty());
  EXPECT_TRUE(b.bar.Open());
}

TEST(MenuBar, Mouse) {
  Bar b;
  // "~F~ile" at column 1, "~E~dit" at column 7, "~H~elp" at column 13.
  EXPECT_EQ(b.bar.menuX(1), 7);
  EXPECT_TRUE(b.mouse(6, 0, term::Button1));
  EXPECT_EQ(b.bar.OpenIndex(), 1);
  EXPECT_TRUE(b.mouse(6, 0, term::ButtonNone));  // released on the name: stays open for a click
  EXPECT_EQ(b.bar.OpenIndex(), 1);
  b.click(9, 0);  // the open menu's name again: closes it
  EXPECT_FALSE(b.bar.Open());
  b.bar.OpenMenu(0);
  Rect d = b.bar.dropdownBounds();
  EXPECT_EQ(d, (Rect{0, 1, 16, 6}));  // widest item: "Exit" with "Alt-X" is 12
  b.mouse(3, 4, term::ButtonNone);  // hovering the submenu item opens it
  EXPECT_EQ(b.bar.OpenItem(), 2);
  Rect s = b.bar.submenuBounds();
  EXPECT_EQ(s, (Rect{16, 3, 8, 4}));
  b.mouse(s.X + 2, s.Y + 1, term::Button1);
  EXPECT_TRUE(b.ran.empty());  // items run on the release
  b.mouse(s.X + 2, s.Y + 1, term::ButtonNone);
  EXPECT_EQ(b.ran, std::vector<std::string>{"a.js"});
  b.bar.OpenMenu(0);
  EXPECT_FALSE(b.mouse(50, 10, term::ButtonNone));  // motion outside: stays open
  EXPECT_TRUE(b.bar.Open());
  EXPECT_TRUE(b.mouse(50, 10, term::Button1));  // a click outside closes and is swallowed
  EXPECT_FALSE(b.bar.Open());
  EXPECT_TRUE(b.mouse(3, 2, term::Button1));     // and so is the rest of that press
  EXPECT_TRUE(b.mouse(3, 2, term::ButtonNone));
  EXPECT_TRUE(b.ran.size() == 1 && !b.bar.Open());
  EXPECT_FALSE(b.mouse(50, 10, term::Button1));  // with no menu open a press elsewhere is not the bar's
}

// Press on a name, drag down the menu, release on an item: the item runs.
// Dragging along the bar moves to the other menus; released off any item,
// the menu stays open for a click.
TEST(MenuBar, PressDragRelease) {
  Bar b;
  b.mouse(2, 0, term::Button1);  // File
  EXPECT_EQ(b.bar.OpenIndex(), 0);
  b.mouse(2, 0, term::Button1);  // motion on the same name: no toggling
  b.mouse(3, 0, term::Button1);
  EXPECT_EQ(b.bar.OpenIndex(), 0);
  b.mouse(8, 0, term::Button1);  // along to Edit
  EXPECT_EQ(b.bar.OpenIndex(), 1);
  EXPECT_EQ(b.opened, 1);
  b.mouse(8, 3, term::Button1);  // down over Redo
  EXPECT_EQ(b.bar.Highlight(), 1);
  EXPECT_TRUE(b.ran.empty());
  b.mouse(8, 2, term::Button1);  // back up over Undo
  EXPECT_EQ(b.bar.Highlight(), 0);
  b.mouse(8, 2, term::ButtonNone);
  EXPECT_EQ(b.ran, std::vector<std::string>{"undo"});
  EXPECT_FALSE(b.bar.Open());

  // Released on the frame, or outside: still open; a click then chooses.
  b.mouse(2, 0, term::Button1);
  b.mouse(2, 1, term::Button1);  // the top frame row
  b.mouse(2, 1, term::ButtonNone);
  EXPECT_TRUE(b.bar.Open());
  b.mouse(2, 0, term::ButtonNone);
  b.mouse(40, 12, term::ButtonNone);
  EXPECT_TRUE(b.bar.Open());
  b.click(3, 2);  // New
  EXPECT_EQ(b.ran, (std::vector<std::string>{"undo", "new"}));

  // Dragging over the submenu's item and releasing there runs it.
  b.mouse(2, 0, term::Button1);
  b.mouse(3, 4, term::Button1);  // Recent: its submenu opens
  Rect s = b.bar.submenuBounds();
  b.mouse(s.X + 2, s.Y + 2, term::Button1);
  EXPECT_EQ(b.bar.SubHighlight(), 1);
  b.mouse(s.X + 2, s.Y + 2, term::ButtonNone);
  EXPECT_EQ(b.ran.back(), "b.js");
}

TEST(MenuBar, SubmenuOpensLeftNearTheRightEdge) {
  Bar b(24);
  b.bar.OpenMenu(0);
  b.key(Key::Down);
  b.key(Key::Right);
  EXPECT_EQ(b.bar.submenuBounds(), (Rect{0, 3, 8, 4}));
}

TEST(MenuBar, Drawing) {
  term::SimScreen s(40, 8);
  Painter p(s);
  auto t = theme::Default("");
  Bar b;
  b.bar.SetBounds({0, 0, 40, 1});
  b.bar.OpenMenu(0);
  b.bar.Draw(p, t);
  EXPECT_EQ(s.Row(0), " File  Edit  Help " + std::string(22, ' '));
  EXPECT_EQ(s.StyleAt(1, 0), t.Style("menu.selected"));
  EXPECT_EQ(s.StyleAt(7, 0), t.Style("menu.shortcut"));
  auto cells = [&](int y) { return s.Row(y).substr(0, s.Row(y).find("  ", 20)); };
  EXPECT_EQ(cells(1), "┌──────────────┐");
  EXPECT_EQ(cells(2), "│ New       F4 │");
  EXPECT_EQ(cells(3), "├──────────────┤");
  EXPECT_EQ(cells(4), "│ Recent     ▶ │");
  EXPECT_EQ(cells(5), "│ Exit   Alt-X │");
  EXPECT_EQ(s.StyleAt(2, 2), t.Style("menu.selected"));   // the highlighted first item
  EXPECT_EQ(s.StyleAt(2, 4), t.Style("menu.shortcut"));   // a hot letter
  EXPECT_EQ(s.StyleAt(3, 4), t.Style("menu.item"));
  EXPECT_EQ(s.StyleAt(16, 3), t.Style("shadow"));
}

// The application's eleven menus on an 80-column bar: "Help" does not fit.
TEST(MenuBar, NarrowBarKeepsTheLastMenusReachableAndWhole) {
  std::vector<Menu> menus;
  for (const char* l : {"~F~ile", "~E~dit", "~S~earch", "~R~un", "~C~ode", "~O~ptions", "~W~indow", "S~n~ippets",
                        "~A~gent", "~J~avaScript"})
    menus.push_back({l, {{"~I~tem", "", [] {}, nullptr, false, {}}}, nullptr});
  std::vector<std::string> ran;
  menus.push_back({"~H~elp",
                   {{"~K~eyboard", "", [&] { ran.push_back("keyboard"); }, nullptr, false, {}},
                    {"~A~bout", "", [&] { ran.push_back("about"); }, nullptr, false, {}}},
                   nullptr});
  MenuBar bar(menus);
  bar.SetBounds({0, 0, 80, 1});
  EXPECT_EQ(bar.menuX(10), 78);  // closed, the bar is laid out as always: "Help" runs off the edge

  bar.HandleKey({Key::F10, 0, 0});
  bar.HandleKey({Key::Left, 0, 0});  // from File round to Help
  ASSERT_EQ(bar.OpenIndex(), 10);
  EXPECT_EQ(bar.menuX(10), 72);  // the titles move left by whole titles until Help and a space after it show
  EXPECT_EQ(bar.menuX(1), 1);
  EXPECT_EQ(bar.dropdownBounds(), (Rect{68, 1, 12, 4}));  // moved left to end at the edge

  term::SimScreen s(80, 24);
  Painter p(s);
  auto t = theme::Default("");
  bar.Draw(p, t);
  EXPECT_EQ(s.Row(0), " Edit  Search  Run  Code  Options  Window  Snippets  Agent  JavaScript  Help    ");
  EXPECT_EQ(s.StyleAt(73, 0), t.Style("menu.selected"));
  auto tail = [&](int y) {  // the row from its first drawn cell
    std::string r = s.Row(y);
    return r.substr(std::min(r.find_first_not_of(' '), r.size()));
  };
  EXPECT_EQ(tail(1), "┌──────────┐");
  EXPECT_EQ(tail(2), "│ Keyboard │");
  EXPECT_EQ(tail(3), "│ About    │");
  EXPECT_EQ(tail(4), "└──────────┘");

  bar.HandleMouse({76, 0, term::Button1, 0});  // its title where it is drawn now: closes it
  EXPECT_FALSE(bar.Open());
  bar.HandleKey({Key::Rune, U'h', term::ModAlt});
  bar.HandleKey({Key::Rune, U'a', 0});
  EXPECT_EQ(ran, std::vector<std::string>{"about"});
  bar.HandleKey({Key::F10, 0, 0});
  bar.HandleKey({Key::Left, 0, 0});
  bar.HandleKey({Key::Left, 0, 0});  // back to JavaScript, which fits: the bar is as always
  EXPECT_EQ(bar.menuX(9), 66);
  EXPECT_EQ(bar.dropdownBounds().X, 65);
}


// A menu longer than the room scrolls: keys keep the highlight shown, arrows
// on the frame say there is more, clicks and the wheel work on what shows,
// and a long submenu near the bottom moves up and scrolls too.
TEST(MenuBar, LongMenusScrollWithinTheRoom) {
  std::vector<std::string> ran;
  auto item = [&](std::string label) {
    return MenuItem{label, "", [&ran, label] { ran.push_back(label); }, nullptr, false, {}};
  };
  Menu m{"~S~nippets", {}, nullptr};
  for (int i = 0; i < 29; ++i) m.Items.push_back(item(fmt::format("Item {}", i)));
  MenuItem group{"Group", "", nullptr, nullptr, false, {}};
  for (int i = 0; i < 20; ++i) group.Items.push_back(item(fmt::format("Sub {}", i)));
  m.Items.push_back(group);
  MenuBar bar({m});
  bar.SetBounds({0, 0, 40, 1});
  bar.SetRoom(12);  // nine items show between the bar and row 12
  auto key = [&](Key k) { bar.HandleKey({k, 0, 0}); };
  bar.OpenMenu(0);
  EXPECT_EQ(bar.dropdownBounds().H, 11);

  struct Step {
    Key key;
    int highlight, top;
  };
  for (auto [k, highlight, top] : {Step{Key::Down, 1, 0}, Step{Key::PgDn, 9, 1}, Step{Key::End, 29, 21},
                                   Step{Key::Up, 28, 21}, Step{Key::PgUp, 20, 20}, Step{Key::Home, 0, 0},
                                   Step{Key::Up, 29, 21}}) {
    key(k);
    EXPECT_EQ(bar.Highlight(), highlight);
    EXPECT_EQ(bar.DropdownTop(), top);
  }

  term::SimScreen s(40, 12);
  Painter p(s);
  auto t = theme::Default("");
  bar.Draw(p, t);
  EXPECT_NE(s.Row(1).find("▲"), std::string::npos);
  EXPECT_NE(s.Row(2).find("Item 21"), std::string::npos);
  EXPECT_NE(s.Row(10).find("Group"), std::string::npos);
  EXPECT_EQ(s.Row(11).find("▼"), std::string::npos);  // the last item shows

  // The submenu of the last item is moved up to fit, and scrolls.
  key(Key::Right);
  Rect sub = bar.submenuBounds();
  EXPECT_EQ(sub.Y, 1);
  EXPECT_EQ(sub.H, 11);
  for (int i = 0; i < 12; ++i) key(Key::Down);
  EXPECT_EQ(bar.SubHighlight(), 12);
  EXPECT_EQ(bar.SubmenuTop(), 4);
  bar.Draw(p, t);
  EXPECT_NE(s.Row(10).find("Sub 12"), std::string::npos);
  key(Key::Enter);
  EXPECT_EQ(ran, std::vector<std::string>{"Sub 12"});

  // Clicks and the wheel act on the rows shown.
  bar.OpenMenu(0);
  Rect d = bar.dropdownBounds();
  bar.HandleMouse({d.X + 2, d.Y + 1, term::WheelDown, 0});
  bar.HandleMouse({d.X + 2, d.Y + 1, term::WheelDown, 0});
  EXPECT_EQ(bar.DropdownTop(), 2);
  EXPECT_EQ(bar.Highlight(), 0);  // the wheel scrolls, the highlight stays
  bar.HandleMouse({d.X + 2, d.Y + 2, term::Button1, 0});
  bar.HandleMouse({d.X + 2, d.Y + 2, term::ButtonNone, 0});
  EXPECT_EQ(ran.back(), "Item 3");

  // A smaller room later still shows the highlight once a key moves it.
  bar.OpenMenu(0);
  key(Key::End);
  bar.SetRoom(5);
  EXPECT_EQ(bar.dropdownBounds().H, 4);
  key(Key::Up);
  EXPECT_EQ(bar.DropdownTop(), 27);
}

}  // namespace
}  // namespace velto::ui
