#include "core/ui/desktop.h"

#include <gtest/gtest.h>

#include "core/term/sim_screen.h"
#include "core/theme/theme.h"

namespace velto::ui {
namespace {

using term::Button1;
using term::ButtonNone;

// Content records what reaches it.
class Probe : public FocusBox {
 public:
  void Draw(Painter& parent, const theme::Theme& t) override {
    Painter p = parent.Sub(bounds_);
    p.Text(0, 0, "probe", t.Style("window.body"));
  }
  bool HandleKey(const term::KeyEvent&) override {
    ++keys;
    return true;
  }
  bool HandleMouse(const term::MouseEvent& ev) override {
    ++mice;
    seen.push_back(ev);
    return true;
  }
  int keys = 0, mice = 0;
  std::vector<term::MouseEvent> seen;
};

// Solid paints every cell of its bounds, and says so.
class Solid : public Box {
 public:
  void Draw(Painter& parent, const theme::Theme& t) override { parent.Sub(bounds_).Fill({0, 0, bounds_.W, bounds_.H}, U'o', t.Style("window.body")); }
  bool Opaque() const override { return true; }
};

// click presses and releases the primary button at one place.
void click(Widget& w, int x, int y) {
  w.HandleMouse({x, y, Button1, 0});
  w.HandleMouse({x, y, ButtonNone, 0});
}

struct Fixture {
  Desktop d;
  std::vector<std::shared_ptr<Window>> w;
  explicit Fixture(int n, Rect desk = {0, 1, 80, 23}) {
    d.SetBounds(desk);
    for (int i = 0; i < n; ++i) {
      auto win = NewWindow("w" + std::to_string(i + 1), std::make_shared<Probe>());
      win->SetBounds({i * 10, 1 + i * 2, 30, 10});
      d.Add(win);
      w.push_back(win);
    }
  }
  std::vector<int> numbers() const {
    std::vector<int> out;
    for (auto& x : w) out.push_back(x->Number());
    return out;
  }
  Probe& probe(int i) { return *std::dynamic_pointer_cast<Probe>(w[static_cast<std::size_t>(i)]->Content()); }
};

TEST(Desktop, ClickRaisesAndRenumbers) {
  Fixture f(3);
  EXPECT_EQ(f.numbers(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(f.probe(2).Focused());
  // Window 1 at (0,1)-(30,11); windows 2 and 3 cover its right part, so click its left edge area.
  EXPECT_TRUE(f.d.HandleMouse({3, 4, Button1, 0}));
  EXPECT_EQ(f.numbers(), (std::vector<int>{3, 1, 2}));
  EXPECT_TRUE(f.w[0]->Active());
  EXPECT_TRUE(f.probe(0).Focused());
  EXPECT_FALSE(f.probe(2).Focused());
  EXPECT_EQ(f.probe(0).mice, 1);
  EXPECT_TRUE(f.d.HandleMouse({3, 4, ButtonNone, 0}));
  // Keys go to the active window's content.
  EXPECT_TRUE(f.d.HandleKey({term::Key::Rune, U'a', 0}));
  EXPECT_EQ(f.probe(0).keys, 1);
  // Nothing under the pointer.
  EXPECT_FALSE(f.d.HandleMouse({79, 22, Button1, 0}));
}

TEST(Desktop, NextFocusAndNumbers) {
  Fixture one(1);
  one.d.Next();
  EXPECT_EQ(one.d.Active(), one.w[0]);
  Fixture f(3);
  f.d.Next();
  EXPECT_EQ(f.d.Active(), f.w[1]);  // the previous number 2
  EXPECT_EQ(f.numbers(), (std::vector<int>{2, 3, 1}));
  EXPECT_TRUE(f.d.FocusNumber(1));
  EXPECT_EQ(f.d.Active(), f.w[2]);
  EXPECT_FALSE(f.d.FocusNumber(4));
  EXPECT_FALSE(f.d.FocusNumber(0));
  EXPECT_TRUE(f.d.Remove(f.w[2].get()));
  EXPECT_FALSE(f.d.Remove(f.w[2].get()));
  EXPECT_FALSE(f.d.Focus(f.w[2].get()));
  EXPECT_EQ(f.d.Count(), 2);
}

TEST(Desktop, TileAndCascade) {
  Fixture f(5);
  f.d.Tile();  // 3 columns, 2 rows
  EXPECT_EQ(f.w[0]->Bounds(), (Rect{0, 1, 26, 11}));
  EXPECT_EQ(f.w[2]->Bounds(), (Rect{52, 1, 26, 11}));
  EXPECT_EQ(f.w[4]->Bounds(), (Rect{26, 12, 26, 11}));
  Fixture one(1);
  one.d.Tile();
  EXPECT_EQ(one.w[0]->Bounds(), (Rect{0, 1, 80, 23}));
  Fixture many(12);
  many.d.ToggleMaximize(*many.w[3]);
  many.d.Cascade();
  EXPECT_FALSE(many.w[3]->Maximized());
  EXPECT_EQ(many.w[0]->Bounds(), (Rect{0, 1, 78, 21}));
  EXPECT_EQ(many.w[9]->Bounds(), (Rect{18, 19, 60, 4}));  // minimum height from i = 9 on
  EXPECT_EQ(many.w[11]->Bounds(), (Rect{22, 23, 56, 4}));
}

TEST(Desktop, FollowsTheTerminal) {
  Fixture f(1, {0, 1, 100, 30});
  f.w[0]->SetBounds({60, 1, 40, 10});
  f.d.SetBounds({0, 1, 80, 23});  // shrink: width follows, then pulled inside
  EXPECT_EQ(f.w[0]->Bounds(), (Rect{60, 1, 20, 3 + 1}));
  f.d.SetBounds({0, 1, 100, 30});  // grown back: its own bounds again
  EXPECT_EQ(f.w[0]->Bounds(), (Rect{60, 1, 40, 10}));
  f.d.SetBounds({0, 1, 110, 32});  // and past them: larger by the growth
  EXPECT_EQ(f.w[0]->Bounds(), (Rect{60, 1, 50, 12}));
  f.d.SetBounds({0, 1, 100, 30});
  // A maximised window fills the desktop, and its restore rectangle follows.
  f.d.ToggleMaximize(*f.w[0]);
  f.d.SetBounds({0, 1, 90, 25});
  EXPECT_EQ(f.w[0]->Bounds(), (Rect{0, 1, 90, 25}));
  f.d.ToggleMaximize(*f.w[0]);
  EXPECT_EQ(f.w[0]->Bounds(), (Rect{60, 1, 30, 5}));
  // Moved by hand, the window measures from its new place.
  f.w[0]->SetBounds({5, 2, 30, 8});
  f.d.SetBounds({0, 1, 20, 5});
  f.d.SetBounds({0, 1, 90, 25});
  EXPECT_EQ(f.w[0]->Bounds(), (Rect{5, 2, 30, 8}));
}

TEST(Window, DragsAndFrameClicks) {
  Fixture f(1);
  auto& w = *f.w[0];
  w.SetBounds({10, 5, 30, 10});
  // Resize drag from the bottom-right corner cannot go below 12x4.
  f.d.HandleMouse({39, 14, Button1, 0});
  EXPECT_TRUE(w.Dragging());
  f.d.HandleMouse({0, 0, Button1, 0});
  EXPECT_EQ(w.Bounds(), (Rect{10, 5, 12, 4}));
  f.d.HandleMouse({0, 0, ButtonNone, 0});
  EXPECT_FALSE(w.Dragging());
  // Move drag has no limit.
  f.d.HandleMouse({15, 5, Button1, 0});
  f.d.HandleMouse({-20, 30, ButtonNone, 0});
  EXPECT_EQ(w.Bounds(), (Rect{-25, 30, 12, 4}));
  // Close box without OnClose does nothing; with one it is called; edges do nothing.
  w.SetBounds({10, 5, 30, 10});
  click(f.d, 13, 5);
  EXPECT_FALSE(w.Dragging());
  int closed = 0;
  w.OnClose = [&] {
    ++closed;
    return true;
  };
  f.d.HandleMouse({13, 5, Button1, 0});
  EXPECT_EQ(closed, 0);  // boxes act on the release
  f.d.HandleMouse({13, 5, ButtonNone, 0});
  EXPECT_EQ(closed, 1);
  click(f.d, 10, 8);
  click(f.d, 20, 14);
  EXPECT_FALSE(w.Dragging());
  EXPECT_EQ(w.Bounds(), (Rect{10, 5, 30, 10}));
  // Pressed on the close box but released off it: nothing.
  f.d.HandleMouse({13, 5, Button1, 0});
  f.d.HandleMouse({20, 5, Button1, 0});
  f.d.HandleMouse({20, 5, ButtonNone, 0});
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(w.Bounds(), (Rect{10, 5, 30, 10}));
  // Maximise box.
  click(f.d, 37, 5);
  EXPECT_TRUE(w.Maximized());
  EXPECT_EQ(w.Bounds(), (Rect{0, 1, 80, 23}));
}

// A drag belongs to what it started on: a selection drag from a window's
// text over another window raises nothing, and ending on the close box (of
// its own window or another) closes nothing; the content gets the whole
// drag and its release, even outside the window.
TEST(Window, ADragStaysWithWhatItStartedOn) {
  Fixture f(2);  // w1 at (0,1) 30x10, w2 (on top) at (10,3) 30x10
  f.d.Focus(f.w[0].get());
  int closed = 0;
  for (auto& w : f.w) w->OnClose = [&] { return ++closed > 0; };
  f.d.HandleMouse({2, 2, Button1, 0});      // w1's text, left of w2
  f.d.HandleMouse({25, 8, Button1, 0});     // over w2
  f.d.HandleMouse({12, 3, Button1, 0});     // w2's close box
  f.d.HandleMouse({2, 1, Button1, 0});      // w1's close box
  f.d.HandleMouse({2, 1, ButtonNone, 0});   // released there
  EXPECT_EQ(f.d.Active(), f.w[0]);
  EXPECT_EQ(closed, 0);
  ASSERT_EQ(f.probe(0).seen.size(), 5u);
  EXPECT_EQ(f.probe(0).seen.back(), (term::MouseEvent{2, 1, ButtonNone, 0}));
  EXPECT_EQ(f.probe(1).mice, 0);
  // Motion with the button up afterwards does not move or raise anything.
  Rect before = f.w[0]->Bounds();
  f.d.HandleMouse({25, 8, ButtonNone, 0});
  EXPECT_EQ(f.w[0]->Bounds(), before);
  EXPECT_EQ(f.d.Active(), f.w[0]);
}

// A move drag under way when the terminal changes size goes on from the
// window's new bounds.
TEST(Window, ADragGoesOnAfterAResize) {
  Fixture f(1, {0, 1, 100, 30});
  auto& w = *f.w[0];
  w.SetBounds({60, 5, 40, 10});
  f.d.HandleMouse({70, 5, Button1, 0});  // title bar
  f.d.HandleMouse({72, 6, Button1, 0});  // moved by (2, 1)
  EXPECT_EQ(w.Bounds(), (Rect{62, 6, 40, 10}));
  f.d.SetBounds({0, 1, 80, 23});  // narrower: the window is pulled inside
  Rect fitted = w.Bounds();
  EXPECT_EQ(fitted.Right(), 80);
  f.d.HandleMouse({70, 8, Button1, 0});  // (-2, +2) from where the pointer was
  EXPECT_EQ(w.Bounds(), fitted.Move(-2, 2));
  f.d.HandleMouse({70, 8, ButtonNone, 0});
  EXPECT_FALSE(w.Dragging());
  EXPECT_EQ(w.Bounds(), fitted.Move(-2, 2));
}

TEST(Window, Drawing) {
  term::SimScreen s(80, 12);
  Painter p(s);
  theme::Theme t = theme::Default("");
  Fixture f(2, {0, 1, 80, 10});
  f.w[0]->SetBounds({0, 1, 30, 6});
  f.w[0]->SetTitle(std::string(70, 'a'));
  f.w[1]->SetBounds({40, 2, 30, 6});
  f.d.Draw(p, t);
  // Inactive window 1: single frame, close box, cut title, number, maximise box.
  std::string desk;
  for (int i = 0; i < 50; ++i) desk += "░";
  EXPECT_EQ(s.Row(1), "┌─[x] " + std::string(16, 'a') + "… 1─[■]┐" + desk);
  EXPECT_EQ(s.StyleAt(6, 1), t.Style("window.title.inactive"));
  // Active window 2: double frame, its content, and a shadow right of it and below.
  EXPECT_EQ(s.RuneAt(40, 2), U'╔');
  EXPECT_EQ(s.RuneAt(64, 2), U'2');
  EXPECT_EQ(s.Row(3).substr(s.Row(3).find("probe")), std::string("probe") + std::string(23, ' ') + "║" + "░░░░░░░░░░");
  EXPECT_EQ(s.StyleAt(70, 3), t.Style("shadow"));
  EXPECT_EQ(s.StyleAt(71, 3), t.Style("shadow"));
  EXPECT_EQ(s.StyleAt(72, 3), t.Style("desktop"));
  EXPECT_EQ(s.StyleAt(42, 8), t.Style("shadow"));
  EXPECT_EQ(s.StyleAt(41, 8), t.Style("desktop"));
  // Nothing is drawn outside the desktop.
  EXPECT_EQ(s.Row(0), std::string(80, ' '));
  EXPECT_EQ(s.Row(11), std::string(80, ' '));
}

}  // namespace
}  // namespace velto::ui

namespace velto::ui {
namespace {

// What a draw leaves on the desktop does not depend on what the screen held
// before: the pattern, the windows (with opaque and see-through contents,
// overlapping) and their shadows cover every cell.
TEST(Desktop, ADrawPaintsEveryCellWhateverWasThere) {
  Fixture f(2, {0, 1, 60, 20});
  auto solid = NewWindow("solid", std::make_shared<Solid>());
  solid->SetBounds({20, 4, 25, 8});
  f.d.Add(solid);
  auto tiny = NewWindow("tiny", std::make_shared<Solid>());
  tiny->SetBounds({55, 18, 1, 1});  // too small to draw: the desktop shows
  f.d.Add(tiny);
  theme::Theme t = theme::Default("");
  auto drawOver = [&](char32_t was, term::Style st) {
    auto screen = std::make_unique<term::SimScreen>(60, 21);
    screen->FillRect(0, 0, 60, 21, was, st);
    Painter p(*screen);
    f.d.Draw(p, t);
    return screen;
  };
  auto a = drawOver(U'#', term::Style{});
  auto b = drawOver(U'@', term::Style{}.With(term::AttrBold));
  for (int y = 1; y < 21; ++y)
    for (int x = 0; x < 60; ++x) {
      EXPECT_EQ(a->RuneAt(x, y), b->RuneAt(x, y)) << x << "," << y;
      EXPECT_EQ(a->StyleAt(x, y), b->StyleAt(x, y)) << x << "," << y;
    }
  EXPECT_EQ(a->RuneAt(55, 18), U'░');
  EXPECT_EQ(a->RuneAt(30, 8), U'o');
  EXPECT_EQ(a->RuneAt(21, 5), U'o');  // inside the frame, over a window below
  EXPECT_EQ(a->RuneAt(59, 10), U'░');
}

}  // namespace
}  // namespace velto::ui
