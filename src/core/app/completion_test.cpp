#include "core/app/completion.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/dialogs.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"

namespace velto::app {
namespace {

using term::Key;

lsp::CompletionItem item(std::string label, int kind = 0, std::string insert = "") {
  lsp::CompletionItem it;
  it.Label = std::move(label);
  it.Kind = static_cast<lsp::CompletionItemKind>(kind);
  it.InsertText = std::move(insert);
  return it;
}

std::vector<lsp::CompletionItem> numbered(int n) {
  std::vector<lsp::CompletionItem> items;
  for (int i = 0; i < n; ++i) items.push_back(item(fmt::format("item{:02}", i)));
  return items;
}

std::vector<std::string> labels(const CompletionBox& box) {
  std::vector<std::string> out;
  CompletionBox copy = box;
  for (int i = 0; i < copy.Count(); ++i) {
    out.push_back(copy.Selected()->Label);
    copy.HandleKey({Key::Down, 0, term::ModNone});
  }
  return out;
}

TEST(CompletionBox, FiltersByTheTypedWordIgnoringCase) {
  CompletionBox box;
  box.Show({item("alpha"), item("Alps"), item("beta"), item("ALTO")}, "AL", 10, 5, {0, 0, 80, 24});
  ASSERT_TRUE(box.Visible());
  EXPECT_EQ(labels(box), (std::vector<std::string>{"alpha", "Alps", "ALTO"}));
  box.SetPrefix("alp");
  EXPECT_EQ(labels(box), (std::vector<std::string>{"alpha", "Alps"}));
  // Deleting back widens the list again from every candidate of the answer.
  box.SetPrefix("");
  EXPECT_EQ(box.Count(), 4);
  box.SetPrefix("alx");
  EXPECT_FALSE(box.Visible());
  // A word no label continues keeps the box closed from the start.
  box.Show({item("alpha")}, "z", 10, 5, {0, 0, 80, 24});
  EXPECT_FALSE(box.Visible());
}

TEST(CompletionBox, PlacementAgainstTheScreenEdges) {
  struct {
    int items, x, y;
    ui::Rect want;
  } cases[] = {
      {3, 10, 5, {9, 6, 24, 5}},     // below, frame one column left of the cursor
      {20, 10, 5, {9, 6, 24, 10}},   // at most eight entries
      {3, 10, 21, {9, 16, 24, 5}},   // no room below: bottom frame just above the cursor line
      {3, 75, 5, {56, 6, 24, 5}},    // near the right edge: pushed left
      {3, 0, 5, {0, 6, 24, 5}},      // the left edge holds
      {20, 10, 3, {9, 4, 24, 10}},   // room below only: below
  };
  for (const auto& c : cases) {
    CompletionBox box;
    box.Show(numbered(c.items), "", c.x, c.y, {0, 0, 80, 24});
    ui::Rect b = box.Bounds();
    EXPECT_EQ(std::tie(b.X, b.Y, b.W, b.H), std::tie(c.want.X, c.want.Y, c.want.W, c.want.H))
        << c.items << " at " << c.x << "," << c.y << ": " << b.X << "," << b.Y << " " << b.W << "x" << b.H;
  }
  // Wide entries widen the box up to 60 columns.
  CompletionBox box;
  box.Show({item(std::string(30, 'a'), 2), item(std::string(90, 'b'))}, "", 10, 5, {0, 0, 100, 30});
  EXPECT_EQ(box.Bounds().W, 60);
  box.SetPrefix("a");
  EXPECT_EQ(box.WidestEntry(), 38);  // "aaa…a  method"
}

TEST(CompletionBox, KeysMoveTheSelectionAndScroll) {
  CompletionBox box;
  box.Show(numbered(20), "", 10, 5, {0, 0, 80, 24});
  auto press = [&](Key k) { return box.HandleKey({k, 0, term::ModNone}); };
  EXPECT_TRUE(press(Key::PgDn));
  EXPECT_EQ(box.SelectedIndex(), 8);
  EXPECT_EQ(box.Top(), 1);  // entry 8 is the last one shown
  EXPECT_TRUE(press(Key::Up));
  EXPECT_EQ(box.Top(), 1);
  EXPECT_TRUE(press(Key::PgUp));
  EXPECT_EQ(box.SelectedIndex(), 0);
  EXPECT_EQ(box.Top(), 0);
  for (int i = 0; i < 25; ++i) press(Key::Down);
  EXPECT_EQ(box.SelectedIndex(), 19);
  EXPECT_EQ(box.Top(), 12);
  EXPECT_EQ(box.Selected()->Label, "item19");
  // Keys the box does not know go on to the editor.
  EXPECT_FALSE(press(Key::Left));
  EXPECT_FALSE(box.HandleKey({Key::Rune, U'x', term::ModNone}));
  std::string accepted;
  box.OnAccept = [&](const lsp::CompletionItem& it) { accepted = it.Label; };
  EXPECT_TRUE(press(Key::Tab));
  EXPECT_EQ(accepted, "item19");
  EXPECT_FALSE(box.Visible());
  EXPECT_FALSE(press(Key::Esc));  // closed: every key passes
}

// The box in the application: drawn over the editor at the cursor, keys and
// clicks taken first, accepted items put in place of the typed word.
struct Editing {
  TempDir tmp;
  term::SimScreen screen{100, 30};
  App app{screen, "velto-classic", ServerProfile(false)};
  std::shared_ptr<editor::View> v;

  Editing() {
    tmp.Write("a.js", "const obj = {};\nobj.ge\n");
    app.Documents().Open(tmp.Join("a.js"));
    run();
    v = app.ActiveView();
    v->Buffer().SetCursor({1, CharCol(6)});
  }
  void run() { RunQueued(app, screen); }
  void Offer(std::vector<lsp::CompletionItem> items) {
    app.Completion().Offer(std::move(items));
    run();
  }
  CompletionBox& box() { return app.Completion().Box(); }
  std::string line(int i) { return v->Buffer().Line(i); }
};

TEST(Completion, WithoutAServerTheStatusSaysWhy) {
  Editing e;
  e.screen.InjectKey(Key::CtrlSpace);
  e.run();
  EXPECT_EQ(e.app.CurrentMessage(), "LSP: off");
  EXPECT_FALSE(e.box().Visible());
  // A typed full stop asks too, after it went in.
  e.screen.InjectRune(U'.');
  e.run();
  EXPECT_EQ(e.line(1), "obj.ge.");
  EXPECT_EQ(e.app.CurrentMessage(), "LSP: off");
}

TEST(Completion, DrawnAtTheCursorWithKindsThatFit) {
  Editing e;
  auto [cx, cy] = e.v->CursorScreenPosition();
  e.Offer({item("getter", 2), item("get" + std::string(70, 'x'), 10), item("other", 5)});
  ASSERT_TRUE(e.box().Visible());
  EXPECT_EQ(e.box().Count(), 2);
  ui::Rect b = e.box().Bounds();
  EXPECT_EQ(b.X, cx - 1);
  EXPECT_EQ(b.Y, cy + 1);
  EXPECT_EQ(b.W, 60);
  std::string first = e.screen.Row(b.Y + 1), second = e.screen.Row(b.Y + 2);
  EXPECT_NE(first.find("getter"), std::string::npos) << first;
  EXPECT_NE(first.find(" method\u2502"), std::string::npos) << first;  // right-aligned against the frame
  EXPECT_NE(second.find("xxxx\u2026\u2502"), std::string::npos) << second;  // cut, and no room for its kind
  EXPECT_EQ(second.find("prop"), std::string::npos) << second;
  // Typing narrows; a character no label continues closes.
  e.screen.InjectText(U"tt");
  e.run();
  EXPECT_EQ(e.box().Count(), 1);
  e.screen.InjectKey(Key::Backspace);
  e.run();
  EXPECT_EQ(e.box().Count(), 2);
  e.screen.InjectRune(U'q');
  e.run();
  EXPECT_FALSE(e.box().Visible());
  EXPECT_EQ(e.line(1), "obj.getq");
}

TEST(Completion, AcceptingPutsThePlainTextInPlaceOfTheWord) {
  Editing e;
  auto snippet = item("getValue", 2, "getValue(${1:key}, $2)$0");
  snippet.InsertTextFormat = 2;
  e.Offer({snippet, item("gen", 2)});
  e.screen.InjectKey(Key::Tab);
  e.run();
  EXPECT_EQ(e.line(1), "obj.getValue(key, )");
  // Plain text keeps its dollars; the word typed, offered back as text, is left out.
  e.screen.InjectKey(Key::CtrlZ);
  e.run();
  e.Offer({item("ge", 1), item("ge$scope", 6), item("geo", 1)});
  EXPECT_EQ(labels(e.box()), (std::vector<std::string>{"ge$scope", "geo"}));
  e.screen.InjectKey(Key::Enter);
  e.run();
  EXPECT_EQ(e.line(1), "obj.ge$scope");
  EXPECT_FALSE(e.box().Visible());
  // Undo takes the whole replacement back.
  e.screen.InjectKey(Key::CtrlZ);
  e.run();
  EXPECT_EQ(e.line(1), "obj.ge");

  // Enter accepts the selected entry and does not break the line.
  e.Offer({item("getValue", 2), item("gen", 2)});
  e.screen.InjectKey(Key::Down);
  e.screen.InjectKey(Key::Enter);
  e.run();
  EXPECT_EQ(e.line(1), "obj.gen");
  EXPECT_EQ(e.v->Buffer().LineCount(), 2);

  // Esc closes it and reaches nothing else.
  e.Offer({item("gentle")});
  e.screen.InjectKey(Key::Esc);
  e.run();
  EXPECT_FALSE(e.box().Visible());
  EXPECT_EQ(e.line(1), "obj.gen");
  EXPECT_EQ(e.app.ModalCount(), 0u);
}

// Deleting back widens the list; the box grows with it, so what Enter
// accepts has been drawn, on a screen of any height.
TEST(Completion, WhatEnterAcceptsIsOnTheScreen) {
  Editing e;
  e.Offer({item("gem"), item("alpha"), item("beta")});
  ASSERT_EQ(e.box().Count(), 1);
  e.screen.InjectKey(Key::Backspace);
  e.screen.InjectKey(Key::Backspace);
  e.screen.InjectKey(Key::Down);
  e.run();
  ASSERT_EQ(e.box().Count(), 3);
  ui::Rect b = e.box().Bounds();
  EXPECT_EQ(b.H, 5);
  const lsp::CompletionItem* sel = e.box().Selected();
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->Label, "alpha");
  EXPECT_NE(e.screen.Row(b.Y + 1 + e.box().SelectedIndex() - e.box().Top()).find("alpha"), std::string::npos);
  e.screen.InjectKey(Key::Enter);
  e.run();
  EXPECT_EQ(e.line(1), "obj.alpha");

  // Five rows of screen leave room for three entries: the selection scrolls
  // within them.
  CompletionBox box;
  box.Show(numbered(20), "", 10, 1, {0, 0, 80, 5});
  for (int i = 0; i < 5; ++i) box.HandleKey({Key::Down, 0, term::ModNone});
  EXPECT_EQ(box.Bounds().H, 5);
  EXPECT_EQ(box.SelectedIndex(), 5);
  EXPECT_EQ(box.Top(), 3);
}

TEST(Completion, ClicksAcceptOrCloseAndGoOn) {
  Editing e;
  e.Offer({item("getValue"), item("gen")});
  ui::Rect b = e.box().Bounds();
  // Motion over an entry selects it; a press on it (the side frame counts) accepts.
  e.screen.InjectMouse(b.X + 3, b.Y + 2, term::ButtonNone);
  e.run();
  EXPECT_EQ(e.box().Selected()->Label, "gen");
  e.screen.InjectMouse(b.X, b.Y + 2, term::Button1);
  e.screen.InjectMouse(b.X, b.Y + 2, term::ButtonNone);
  e.run();
  EXPECT_EQ(e.line(1), "obj.gen");
  EXPECT_FALSE(e.box().Visible());

  // A press on the top frame selects nothing but is taken.
  e.Offer({item("gentle"), item("genus")});
  b = e.box().Bounds();
  e.screen.InjectMouse(b.X + 2, b.Y, term::Button1);
  e.screen.InjectMouse(b.X + 2, b.Y, term::ButtonNone);
  e.run();
  EXPECT_TRUE(e.box().Visible());
  EXPECT_EQ(e.line(1), "obj.gen");
  // A click elsewhere closes the box and still moves the cursor there.
  auto [cx, cy] = e.v->CursorScreenPosition();
  e.screen.InjectMouse(cx - 4, cy - 1, term::Button1);
  e.screen.InjectMouse(cx - 4, cy - 1, term::ButtonNone);
  e.run();
  EXPECT_FALSE(e.box().Visible());
  EXPECT_EQ(e.v->Buffer().Cursor().Line, 0);
  EXPECT_EQ(e.v->Buffer().Cursor().Col.value, 3);
}

// Whatever takes the user elsewhere closes the box: a dialog, a new window,
// a snippet, a resize, closing the editor.
TEST(Completion, ClosedWhenSomethingElseComesUp) {
  struct {
    const char* what;
    std::function<void(Editing&)> act;
  } cases[] = {
      {"dialog", [](Editing& e) { e.app.ShowMessage("Title", "text"); }},
      {"go to line", [](Editing& e) { e.screen.InjectKey(Key::CtrlG); }},
      {"new window", [](Editing& e) { e.screen.InjectKey(Key::F4); }},
      {"next window", [](Editing& e) { e.screen.InjectKey(Key::F6); }},
      {"snippet", [](Editing& e) { e.app.Snippets().InsertSnippet("for (;;) {}"); }},
      {"resize", [](Editing& e) { e.screen.SetSize(90, 28); }},
      {"close", [](Editing& e) { e.screen.InjectKey(Key::CtrlW); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Editing e;
    e.tmp.Write("b.js", "other\n");
    e.app.Documents().Open(e.tmp.Join("b.js"));  // a second window behind
    e.app.Documents().Open(e.tmp.Join("a.js"));
    e.run();
    e.Offer({item("getValue"), item("gen")});
    ASSERT_TRUE(e.box().Visible());
    c.act(e);
    e.run();
    EXPECT_FALSE(e.box().Visible());
    EXPECT_EQ(e.screen.Text().find("getValue"), std::string::npos);
  }
}

// The real server on the fixture, driven by keys: a full stop after obj
// opens the box on the object's members; typing narrows it, Backspace widens
// it, Escape closes it, Tab puts the member in.
TEST(Completion, TheRealServerCompletesMembers) {
  const std::string fixture = VELTO_LSP_FIXTURE;
  TempDir tmp;
  for (const char* f : {"jsconfig.json", "shapes.js", "main.js"})
    std::filesystem::copy_file(fixture + "/" + f, tmp.Join(f));
  term::SimScreen screen{120, 40};
  App app{screen, "velto-classic", ServerProfile(true)};
  app.StartLanguageServer(Context::Background(), tmp.Path());
  ASSERT_TRUE(WaitUntilReady(app, screen)) << app.Language().Status();
  std::string main = tmp.Join("main.js");
  app.Documents().Open(main);
  RunQueued(app, screen);
  auto v = app.ActiveView();
  ASSERT_TRUE(v);
  // Until the project is loaded, member lists come from the open file alone
  // (with every name in it); references into shapes.js mean it is loaded.
  ASSERT_TRUE(WaitForServer([&] {
    auto line = v->Buffer().Line(3);
    auto r = Asked<std::vector<lsp::Location>>(
        app, screen, [&](auto apply) { app.Language().References({main, 3, CharCol(19), line}, apply); });
    return r && r->size() == 4;
  }));

  v->Buffer().SetCursor({5, CharCol(0)});  // the blank line after pair
  screen.InjectText(U"obj.");
  RunQueued(app, screen);
  auto& box = app.Completion().Box();
  ASSERT_TRUE(box.Visible()) << app.CurrentMessage();
  std::vector<std::string> got;
  for (int i = 0; i < box.Count(); ++i) {
    got.push_back(box.Selected()->Label);
    box.HandleKey({Key::Down, 0, term::ModNone});
  }
  EXPECT_EQ(got, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_NE(screen.Text().find("gamma"), std::string::npos);
  screen.InjectRune(U'G');
  RunQueued(app, screen);
  ASSERT_TRUE(box.Visible());
  EXPECT_EQ(box.Count(), 1);
  EXPECT_EQ(box.Selected()->Label, "gamma");
  screen.InjectKey(Key::Backspace);
  RunQueued(app, screen);
  EXPECT_EQ(box.Count(), 3);
  screen.InjectKey(Key::Esc);
  RunQueued(app, screen);
  EXPECT_FALSE(box.Visible());
  EXPECT_EQ(v->Buffer().Line(5), "obj.");

  // The box opens when the answer comes; keys typed before it are handled
  // at once, as typing.
  screen.InjectKey(Key::CtrlSpace);
  RunQueued(app, screen);
  ASSERT_TRUE(box.Visible()) << app.CurrentMessage();
  screen.InjectRune(U'b');
  screen.InjectKey(Key::Tab);
  RunQueued(app, screen);
  EXPECT_EQ(v->Buffer().Line(5), "obj.beta") << app.CurrentMessage();
  EXPECT_FALSE(box.Visible());

  // The server follows the edits: an object typed just now is known to it.
  screen.InjectKey(Key::End);
  screen.InjectKey(Key::Enter);
  screen.InjectText(U"const fresh = { zeta: 1, eta: 2 };");
  screen.InjectKey(Key::Enter);
  screen.InjectText(U"fresh.");
  RunQueued(app, screen);
  ASSERT_TRUE(box.Visible()) << app.CurrentMessage();
  EXPECT_EQ(box.Count(), 2);
  EXPECT_EQ(box.Selected()->Label, "eta");
  app.Language().Stop(Context::Background());
}

}  // namespace
}  // namespace velto::app
