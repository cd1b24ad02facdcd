// The mouse through the whole application, fed as the terminal sends it
// (SGR reports): a drag belongs to what it started on, buttons and boxes
// act on the release, the wheel and the scroll bars move only the view.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/ui/listbox.h"
#include "core/base/tempdir.h"
#include "core/base/utf8.h"
#include "core/term/sim_screen.h"

namespace velto::app {
namespace {

using term::Key;
using term::ModAlt;

profile::Profile mouseProfile() {
  profile::Profile p;
  p.Slug = "velto-js";
  return p;
}

class Mouse : public ::testing::Test, protected TestProject {
 protected:
  Mouse() : TestProject({}, mouseProfile(), 100, 30, ProjectDir::Working) {}
  void run() { RunQueued(*app, screen); }
  // The terminal's reports: button code, 1-based column and row, M or m.
  void sgr(int code, int x, int y, char fin = 'M') { screen.InjectInput(fmt::format("\x1b[<{};{};{}{}", code, x + 1, y + 1, fin)); }
  void press(int x, int y) { sgr(0, x, y); }
  void drag(int x, int y) { sgr(32, x, y); }
  void release(int x, int y) { sgr(0, x, y, 'm'); }
  void hover(int x, int y) { sgr(35, x, y); }
  void click(int x, int y) {
    press(x, y);
    release(x, y);
  }
  // dragAlong drags in steps over every cell from (x0, y0) to (x1, y1).
  void dragAlong(int x0, int y0, int x1, int y1) {
    int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 1; i <= n; ++i) drag(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n);
  }

  std::shared_ptr<ui::Window> openFile(const std::string& name, const std::string& text) {
    tmp.Write(name, text);
    app->Documents().Open(tmp.Join(name));
    run();
    return app->Desktop().Active();
  }
  std::shared_ptr<ui::Dialog> top() const { return std::dynamic_pointer_cast<ui::Dialog>(app->TopModal()); }
  std::shared_ptr<ui::Button> button(const std::string& label) const {
    for (auto& c : top()->Controls())
      if (auto b = std::dynamic_pointer_cast<ui::Button>(c); b && b->Label() == label) return b;
    return nullptr;
  }
  // column of text on row y of the screen, in cells.
  int column(int y, std::string_view text) const {
    std::u32string row = utf8::Decode(screen.Row(y));
    auto at = row.find(utf8::Decode(text));
    return at == std::u32string::npos ? -1 : static_cast<int>(at);
  }
  editor::View& view() { return *app->ActiveView(); }
};

std::string lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += fmt::format("line {}\n", i);
  return s;
}

// 1. A selection drag over the menu bar and down a menu opens nothing and
// runs nothing; one across the status line neither saves nor opens; and a
// window moved by its title bar to the status line stops moving at the release.
TEST_F(Mouse, ADragOverTheBarsRunsNothing) {
  auto w = openFile("a.js", "let a = 1;\n");
  screen.InjectText(U"x");
  run();
  ASSERT_EQ(w->Title(), "a.js *");
  int file = column(0, "File"), save = column(29, "F2 Save"), open = column(29, "F3 Open");
  ASSERT_GE(file, 0);
  ASSERT_GE(save, 0);
  press(10, 3);
  dragAlong(10, 3, file, 0);
  dragAlong(file, 0, file + 1, 2);  // down over File > New
  release(file + 1, 2);
  run();
  EXPECT_FALSE(app->MenuBar().Open());
  EXPECT_EQ(app->Desktop().Count(), 1);
  press(10, 3);
  dragAlong(10, 3, save + 1, 29);
  dragAlong(save + 1, 29, open + 1, 29);
  release(open + 1, 29);
  run();
  EXPECT_EQ(tmp.Read("a.js"), "let a = 1;\n");
  EXPECT_EQ(w->Title(), "a.js *");
  EXPECT_EQ(app->ModalCount(), 0u);
  // Moved by the title bar, released on "F2 Save": the window stops there.
  ui::Rect b = w->Bounds();
  press(b.X + 20, b.Y);
  drag(b.X + 22, b.Y + 2);
  release(save + 1, 29);
  hover(b.X + 5, b.Y + 5);
  run();
  EXPECT_FALSE(w->Dragging());
  EXPECT_EQ(w->Bounds().X, b.X + save + 1 - (b.X + 20));
  ui::Rect after = w->Bounds();
  hover(50, 10);
  run();
  EXPECT_EQ(w->Bounds(), after);
  EXPECT_EQ(tmp.Read("a.js"), "let a = 1;\n");
}

// 2. A selection drag that passes over another window and ends on a close
// box raises nothing and closes nothing.
TEST_F(Mouse, ADragOverAnotherWindowAndACloseBox) {
  auto a = openFile("a.js", lines(30));
  auto b = openFile("b.js", lines(30));
  a->SetBounds({0, 1, 50, 20});
  b->SetBounds({40, 5, 50, 20});
  app->Desktop().Focus(a.get());
  run();
  press(5, 4);                 // a's text
  dragAlong(5, 4, 60, 10);     // over b
  dragAlong(60, 10, 43, 5);    // b's close box
  dragAlong(43, 5, 3, 1);      // a's own close box
  release(3, 1);
  run();
  EXPECT_EQ(app->Desktop().Count(), 2);
  EXPECT_EQ(app->Desktop().Active(), a);
  EXPECT_FALSE(view().Buffer().SelectedText().empty());  // the drag selected text
  // A click on the close box itself still closes.
  click(3, 1);
  run();
  EXPECT_EQ(app->Desktop().Count(), 1);
}

// 3. In the unsaved-changes question a press in the body dragged onto "No"
// discards nothing, nor onto "Cancel"; a check box flips once per click; a
// drag along the menu bar keeps the menu under the pointer open.
TEST_F(Mouse, DialogButtonsAndCheckBoxesActOnTheirOwnRelease) {
  auto w = openFile("a.js", "let a = 1;\n");
  screen.InjectText(U"x");
  screen.InjectKey(Key::CtrlW);
  run();
  ASSERT_NE(top(), nullptr);
  ui::Rect d = top()->Bounds(), no = button("~N~o")->Bounds(), cancel = button("~C~ancel")->Bounds();
  press(d.X + 2, d.Y + 6);  // the body
  dragAlong(d.X + 2, d.Y + 6, no.X + 2, no.Y);
  release(no.X + 2, no.Y);
  run();
  ASSERT_EQ(app->ModalCount(), 1u);
  press(d.X + 2, d.Y + 6);
  dragAlong(d.X + 2, d.Y + 6, cancel.X + 2, cancel.Y);
  release(cancel.X + 2, cancel.Y);
  run();
  ASSERT_EQ(app->ModalCount(), 1u);
  // Pressed on No, released on Cancel: neither.
  press(no.X + 1, no.Y);
  dragAlong(no.X + 1, no.Y, cancel.X + 1, cancel.Y);
  release(cancel.X + 1, cancel.Y);
  run();
  ASSERT_EQ(app->ModalCount(), 1u);
  click(cancel.X + 1, cancel.Y);
  run();
  EXPECT_EQ(app->ModalCount(), 0u);
  EXPECT_EQ(app->Desktop().Count(), 1);
  EXPECT_EQ(w->Title(), "a.js *");

  screen.InjectKey(Key::CtrlF);
  run();
  ASSERT_NE(top(), nullptr);
  std::shared_ptr<ui::CheckBox> box;
  for (auto& c : top()->Controls())
    if (auto cb = std::dynamic_pointer_cast<ui::CheckBox>(c)) box = cb;
  ASSERT_NE(box, nullptr);
  bool was = box->Checked();
  ui::Rect cb = box->Bounds();
  press(cb.X + 1, cb.Y);
  dragAlong(cb.X + 1, cb.Y, cb.X + 12, cb.Y);
  release(cb.X + 12, cb.Y);
  run();
  EXPECT_EQ(box->Checked(), !was);
  press(cb.X - 1, cb.Y + 1);  // the body below it
  dragAlong(cb.X - 1, cb.Y + 1, cb.X + 12, cb.Y);
  dragAlong(cb.X + 12, cb.Y, cb.X + 1, cb.Y);
  release(cb.X + 1, cb.Y);
  run();
  EXPECT_EQ(box->Checked(), !was);
  screen.InjectKey(Key::Esc);
  run();

  int file = column(0, "File");
  press(file, 0);
  for (int i = 0; i < 5; ++i) drag(file + i % 2, 0);
  run();
  EXPECT_EQ(app->MenuBar().OpenIndex(), 0);
  release(file, 0);
  run();
  EXPECT_EQ(app->MenuBar().OpenIndex(), 0);
}

// 4. A selection drag released outside the text ends there: the next click
// places the cursor instead of stretching the selection.
TEST_F(Mouse, ASelectionEndsAtAReleaseOutsideTheText) {
  auto w = openFile("a.js", lines(5));
  w->SetBounds({10, 3, 40, 12});
  run();
  press(14, 4);  // line 1, column 1 (gutter of 2)
  drag(18, 5);
  release(5, 20);  // outside the window
  run();
  ASSERT_FALSE(view().Buffer().SelectedText().empty());
  click(16, 6);  // line 3, column 3
  run();
  EXPECT_EQ(view().Buffer().SelectedText(), "");
  EXPECT_EQ(view().Buffer().Cursor(), (buffer::Position{2, CharCol(3)}));
}

// 5. The wheel scrolls the view three lines and leaves the cursor; the view
// stays until the cursor moves or text is typed.
TEST_F(Mouse, TheWheelScrollsTheViewAndItStays) {
  openFile("a.js", lines(100));
  sgr(65, 20, 10);
  sgr(65, 20, 10);
  run();
  EXPECT_EQ(view().TopLine(), 6);
  EXPECT_EQ(view().Buffer().Cursor(), (buffer::Position{0, CharCol(0)}));
  run();
  EXPECT_EQ(view().TopLine(), 6);
  EXPECT_EQ(screen.Row(2).substr(0, 14), "║  7 line 7 ");
  sgr(64, 20, 10);
  run();
  EXPECT_EQ(view().TopLine(), 3);
  screen.InjectText(U"x");  // typing brings the cursor back into view
  run();
  EXPECT_EQ(view().TopLine(), 0);
  sgr(65, 20, 10);
  run();
  EXPECT_EQ(view().TopLine(), 3);
  screen.InjectKey(Key::Down);
  run();
  EXPECT_EQ(view().TopLine(), 1);
}

// 6. In the file dialog a single click on the selected "../" only selects
// it; a double click enters the parent, once. A single click on the
// selected entry of the window list leaves the list open.
TEST_F(Mouse, ListsChooseOnADoubleClick) {
  std::filesystem::create_directory(tmp.Join("sub"));
  openFile("a.js", "");
  screen.InjectKey(Key::F3);
  run();
  ASSERT_NE(top(), nullptr);
  auto list = std::dynamic_pointer_cast<ui::ListBox>(top()->Controls()[2]);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->SelectedItem(), "../");
  std::string start = top()->Title();
  ui::Rect l = list->Bounds();
  click(l.X + 1, l.Y);
  run();
  EXPECT_EQ(top()->Title(), start);
  EXPECT_EQ(list->SelectedItem(), "../");
  screen.InjectKey(Key::Esc);
  run();
  screen.InjectKey(Key::F3);
  run();
  list = std::dynamic_pointer_cast<ui::ListBox>(top()->Controls()[2]);
  click(l.X + 1, l.Y);
  click(l.X + 1, l.Y);
  run();
  std::string parent = tmp.Path().substr(0, tmp.Path().rfind('/'));
  EXPECT_NE(top()->Title().find(parent.substr(parent.rfind('/'))), std::string::npos) << top()->Title();
  EXPECT_EQ(list->Items().front(), "../");
  EXPECT_NE(std::find(list->Items().begin(), list->Items().end(), tmp.Path().substr(parent.size() + 1) + "/"),
            list->Items().end());
  screen.InjectKey(Key::Esc);
  run();

  openFile("b.js", "");
  screen.InjectRune(U'0', ModAlt);
  run();
  ASSERT_NE(top(), nullptr);
  ASSERT_EQ(top()->Title(), "Windows (2)");
  auto windows = std::dynamic_pointer_cast<ui::ListBox>(top()->Controls()[1]);  // under the filter line
  ASSERT_NE(windows, nullptr);
  ui::Rect wl = windows->Bounds();
  click(wl.X + 1, wl.Y + windows->Selected());
  run();
  EXPECT_EQ(app->ModalCount(), 1u);
  click(wl.X + 1, wl.Y);  // another entry: selected, not chosen
  run();
  EXPECT_EQ(app->ModalCount(), 1u);
  click(wl.X + 1, wl.Y);  // the second click: chosen
  run();
  EXPECT_EQ(app->ModalCount(), 0u);
  EXPECT_EQ(app->Desktop().Active()->Title(), "a.js");
}

// 7. The scroll bars: an arrow scrolls a line, the track a page, the thumb
// drags; none of it moves the cursor or selects.
TEST_F(Mouse, ScrollBarsScrollTheView) {
  auto w = openFile("a.js", std::string(200, 'x') + "\n" + lines(99));
  w->SetBounds({0, 1, 60, 22});  // text rows 2..21, bars at column 58 and row 21
  run();
  const int bar = 58, rows = view().VisibleLines();
  ASSERT_EQ(rows, 19);
  click(bar, 20);  // down arrow
  run();
  EXPECT_EQ(view().TopLine(), 1);
  click(bar, 19);  // track below the thumb
  run();
  EXPECT_EQ(view().TopLine(), 1 + rows);
  click(bar, 2);  // up arrow
  run();
  EXPECT_EQ(view().TopLine(), rows);
  int thumb = -1;
  for (int y = 3; y < 20; ++y)
    if (screen.RuneAt(bar, y) == U'▓') thumb = y;
  ASSERT_GT(thumb, 0);
  press(bar, thumb);
  drag(bar + 5, 19);  // the last track cell, a little to the side
  run();
  EXPECT_EQ(view().TopLine(), view().Buffer().LineCount() - rows);
  drag(bar, 3);
  release(bar, 3);
  run();
  EXPECT_EQ(view().TopLine(), 0);
  // The horizontal bar (the bottom row, the full width): the right arrow
  // scrolls a column, the track a page.
  click(bar, 21);
  run();
  EXPECT_EQ(view().Left().value, 1);
  click(40, 21);
  run();
  EXPECT_GT(view().Left().value, 1);
  EXPECT_EQ(view().Buffer().Cursor(), (buffer::Position{0, CharCol(0)}));
  EXPECT_EQ(view().Buffer().SelectedText(), "");
  EXPECT_EQ(w->Title(), "a.js");
}

// Press on a menu's name, drag to an item, release: it runs.
TEST_F(Mouse, PressDragReleaseInAMenu) {
  openFile("a.js", "");
  int file = column(0, "File");
  press(file, 0);
  dragAlong(file, 0, file + 1, 2);  // File > New
  run();
  EXPECT_TRUE(app->MenuBar().Open());
  EXPECT_EQ(app->Desktop().Count(), 1);
  release(file + 1, 2);
  run();
  EXPECT_FALSE(app->MenuBar().Open());
  EXPECT_EQ(app->Desktop().Count(), 2);
  EXPECT_EQ(app->Desktop().Active()->Title(), "Untitled");
}

// A title-bar drag under way when the terminal shrinks goes on from the
// window's new bounds.
TEST_F(Mouse, ADragGoesOnAfterAResize) {
  auto w = openFile("a.js", "");
  w->SetBounds({50, 3, 40, 10});
  run();
  press(60, 3);
  drag(62, 4);
  run();
  ASSERT_EQ(w->Bounds(), (ui::Rect{52, 4, 40, 10}));
  screen.SetSize(80, 30);
  run();
  ui::Rect fitted = w->Bounds();
  ASSERT_EQ(fitted, (ui::Rect{52, 4, 20, 10}));  // narrower with the terminal
  drag(58, 6);
  release(58, 6);
  run();
  EXPECT_EQ(w->Bounds(), fitted.Move(-4, 2));
}

}  // namespace
}  // namespace velto::app
