#include "core/app/commands.h"

#include <gtest/gtest.h>

namespace velto::app {
namespace {

using term::Key;
using term::KeyEvent;

TEST(Commands, ParseKey) {
  struct Case {
    const char* text;
    std::optional<KeyEvent> want;
  } cases[] = {
      {"F2", KeyEvent{Key::F2, 0, 0}},
      {"F12", KeyEvent{Key::F12, 0, 0}},
      {"Shift-F7", KeyEvent{Key::F7, 0, term::ModShift}},
      {"Ctrl-W", KeyEvent{Key::CtrlW, 0, 0}},
      {"Ctrl-Space", KeyEvent{Key::CtrlSpace, 0, 0}},
      {"Alt-X", KeyEvent{Key::Rune, U'x', term::ModAlt}},
      {"Alt-0", KeyEvent{Key::Rune, U'0', term::ModAlt}},
      {"Shift-Del", KeyEvent{Key::Delete, 0, term::ModShift}},
      {"Ctrl-Ins", KeyEvent{Key::Insert, 0, term::ModCtrl}},
      {"Shift-Ins", KeyEvent{Key::Insert, 0, term::ModShift}},
      {"Esc", KeyEvent{Key::Esc, 0, 0}},
      {"Alt-Left", KeyEvent{Key::Left, 0, term::ModAlt}},
      {"Alt-Right", KeyEvent{Key::Right, 0, term::ModAlt}},
      {"Ctrl-/", KeyEvent{Key::CtrlUnderscore, 0, 0}},  // what terminals send for it
      {"Ctrl-P", KeyEvent{Key::CtrlP, 0, 0}},
      {"", std::nullopt},
      {"F0", std::nullopt},
      {"F13", std::nullopt},
      {"Shift-", std::nullopt},
      {"Space", std::nullopt},
      {"Ctrl-1", std::nullopt},
      {"Hyper-F2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseKey(c.text), c.want) << c.text;
}

struct Table {
  Commands c;
  std::vector<std::string> ran;
  bool enabled = true;
  Table() {
    for (const char* k : {"F7", "Shift-F7", "F2", "Alt-X", "Ctrl-G", "Alt-Left", "Ctrl-/"})
      c.Add({.Id = k, .Key = k, .Action = [this, k] { ran.push_back(k); }});
    c.Add({.Id = "grey", .Key = "F9", .Action = [this] { ran.push_back("grey"); }, .Enabled = [this] { return enabled; }});
    c.Add({.Id = "view", .Key = "Ctrl-Z", .Action = [this] { ran.push_back("view"); }, .Via = Route::Content});
  }
  std::string press(KeyEvent ev) {
    ran.clear();
    bool took = c.HandleKey(ev);
    return (took ? "took " : "left ") + (ran.empty() ? std::string("-") : ran[0]);
  }
};

TEST(Commands, KeysMatchAsTheKeyTableSays) {
  Table t;
  struct Case {
    KeyEvent ev;
    const char* want;
  } cases[] = {
      {{Key::F7, 0, 0}, "took F7"},
      {{Key::F7, 0, term::ModShift}, "took Shift-F7"},
      {{Key::F7, 0, term::ModCtrl}, "took F7"},  // only Shift is looked at
      {{Key::F2, 0, term::ModShift}, "took F2"},  // no Shift-F2: Shift is not looked at
      {{Key::F2, 0, term::ModAlt}, "took F2"},
      {{Key::Rune, U'x', term::ModAlt}, "took Alt-X"},
      {{Key::Rune, U'X', term::ModAlt | term::ModShift}, "took Alt-X"},
      {{Key::Rune, U'x', 0}, "left -"},  // typing an x is no command
      {{Key::Rune, U'x', term::ModMeta}, "left -"},
      {{Key::CtrlG, 0, 0}, "took Ctrl-G"},
      {{Key::Rune, U'g', term::ModCtrl}, "left -"},  // Ctrl-G arrives as its own key code
      {{Key::F3, 0, 0}, "left -"},
      {{Key::CtrlZ, 0, 0}, "left -"},  // the view's key: shown, not run by the table
      {{Key::Left, 0, term::ModAlt}, "took Alt-Left"},
      {{Key::Left, 0, term::ModAlt | term::ModShift}, "took Alt-Left"},
      {{Key::Left, 0, 0}, "left -"},  // the arrow itself stays the editor's
      {{Key::Left, 0, term::ModCtrl}, "left -"},
      {{Key::Right, 0, term::ModAlt}, "left -"},
      {{Key::CtrlUnderscore, 0, 0}, "took Ctrl-/"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.press(c.ev), c.want) << term::Describe(c.ev);
  // A disabled command's key is taken and does nothing.
  t.enabled = false;
  EXPECT_EQ(t.press({Key::F9, 0, 0}), "took -");
  EXPECT_FALSE(t.c.Run("grey"));
  t.enabled = true;
  EXPECT_TRUE(t.c.Run("grey"));
}

TEST(Commands, ReplacingACommandMovesItsKey) {
  Table t;
  // Adding an Id that exists replaces that command, key included, so F2 must stop matching instead
  // of running either action.
  t.c.Add({.Id = "F2", .Key = "F4", .Action = [&] { t.ran.push_back("moved"); }});
  EXPECT_EQ(t.press({Key::F2, 0, 0}), "left -");
  EXPECT_EQ(t.press({Key::F4, 0, 0}), "took moved");
  EXPECT_EQ(t.c.FindKey("F4")->Id, "F2");
  EXPECT_EQ(t.c.FindKey("F2"), nullptr);
}

TEST(Commands, MenuAndStatusItemsShowTheKeyAndRunThroughTheTable) {
  Table t;
  std::vector<std::string> seen;
  // OnRun logs the Id and the action logs to ran, so equal lists at the end show that both items
  // ran through the table, once each and in order.
  t.c.OnRun = [&](const Command& c) { seen.push_back(c.Id); };
  auto m = t.c.Item("~G~rey", "grey");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Shortcut, "F9");
  t.enabled = false;
  EXPECT_FALSE(m->enabled());
  t.enabled = true;
  EXPECT_TRUE(m->enabled());
  m->Action();
  auto s = t.c.StatusItem("Next", "F7");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Key, "F7");
  s->Action();
  EXPECT_EQ(seen, (std::vector<std::string>{"grey", "F7"}));
  EXPECT_EQ(t.ran, (std::vector<std::string>{"grey", "F7"}));
  // An unknown Id yields an empty item rather than one that does nothing.
  EXPECT_FALSE(t.c.Item("~N~ope", "no.such"));
  EXPECT_FALSE(t.c.StatusItem("Nope", "no.such"));
}

}  // namespace
}  // namespace velto::app
