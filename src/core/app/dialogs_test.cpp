#include "core/app/dialogs.h"

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/term/sim_screen.h"
#include "core/ui/textview.h"

namespace velto::app {
namespace {

// With 25 rows the vertical centring often has an odd remainder, which the expected Y values below
// round down.
const ui::Rect kScreen{0, 0, 80, 25};

// Takes the dialog's origin off a control's screen position, giving the coordinates the builders
// pass to Layout.
ui::Rect rel(const ui::Dialog& d, const ui::Widget& w) {
  ui::Rect r = w.Bounds();
  return {r.X - d.Bounds().X, r.Y - d.Bounds().Y, r.W, r.H};
}

TEST(StandardDialogs, MessageSizeAndButton) {
  auto d = NewMessageDialog("Note", "one\ntwo\nthree", kScreen);
  // Three rows of text plus 6 make a height of 9; (80 - 48) / 2 = 16 and (25 - 9) / 2 = 8 give the
  // corner.
  EXPECT_EQ(d->Bounds(), (ui::Rect{16, 8, 48, 9}));
  ASSERT_EQ(d->Controls().size(), 2u);
  EXPECT_EQ(rel(*d, *d->Controls()[0]), (ui::Rect{3, 2, 43, 3}));  // 42 columns of text, one for a scroll bar
  // The button is 6 wide, so it starts at (48 - 6) / 2 = 21, on row 3 + 3.
  EXPECT_EQ(rel(*d, *d->Controls()[1]), (ui::Rect{21, 6, 6, 1}));
  d->HandleKey({term::Key::Enter, 0, 0});
  EXPECT_EQ(d->Result(), ui::ResultOK);
}

// A text longer than the 42 columns wraps and the dialog grows to hold it,
// up to the screen's height; beyond that the text scrolls.
TEST(StandardDialogs, LongTextsWrapAndScroll) {
  const std::string err = "buffer: open src/demo.js/src/other.js: not a directory";
  auto d = NewMessageDialog("Cannot open", err, kScreen);
  // The text wraps to two rows, so the height is 2 + 6 = 8 and the button moves to row 5.
  EXPECT_EQ(d->Bounds(), (ui::Rect{16, 8, 48, 8}));
  auto text = std::dynamic_pointer_cast<ui::TextView>(d->Controls()[0]);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->Lines(), (std::vector<std::string>{"buffer: open src/demo.js/src/other.js: not", "a directory"}));
  EXPECT_FALSE(text->Scrolls());
  EXPECT_EQ(rel(*d, *d->Controls()[1]).Y, 5);

  auto q = NewConfirmDialog("Exit", "route.js has unsaved changes. Save them before leaving the editor?", kScreen);
  // Two rows again, but a question adds 7 rows rather than 6; its three buttons share row 2 + 4.
  EXPECT_EQ(q->Bounds(), (ui::Rect{16, 8, 48, 9}));
  for (std::size_t i : {1u, 2u, 3u}) EXPECT_EQ(rel(*q, *q->Controls()[i]).Y, 6);

  std::string many;
  for (int i = 0; i < 40; ++i) many += "line " + std::to_string(i) + "\n";
  // On 24 rows the text may take 24 - 6 = 18 rows, far fewer than the 40 lines, so the dialog
  // fills the full height from row 0.
  auto big = NewMessageDialog("Output", many, {0, 0, 80, 24});
  EXPECT_EQ(big->Bounds(), (ui::Rect{16, 0, 48, 24}));
  auto view = std::dynamic_pointer_cast<ui::TextView>(big->Controls()[0]);
  EXPECT_EQ(view->Bounds().H, 18);
  EXPECT_TRUE(view->Scrolls());
  // These keys must scroll the text and leave the dialog open: the result is still 0 until Enter
  // presses the default button.
  big->HandleKey({term::Key::Down, 0, 0});
  big->HandleKey({term::Key::PgDn, 0, 0});
  EXPECT_EQ(view->Top(), 18);
  EXPECT_EQ(big->Result(), 0);
  big->HandleKey({term::Key::Enter, 0, 0});
  EXPECT_EQ(big->Result(), ui::ResultOK);

  auto tiny = NewConfirmDialog("Exit", err, {0, 0, 80, 7});  // a screen too short for any text still shows a row
  // The limit for the text is 7 - 7 = 0 rows, raised to 1, so the dialog is 8 high, one more than
  // the screen.
  EXPECT_EQ(tiny->Bounds().H, 8);
}

TEST(StandardDialogs, ConfirmButtonsAndResults) {
  // Each key is paired with the result it should close the dialog with: the default button, hot
  // keys with and without Alt, an upper-case letter, and Esc.
  struct Case {
    term::KeyEvent key;
    int result;
  } cases[] = {
      {{term::Key::Enter, 0, 0}, ui::ResultOK},
      {{term::Key::Rune, U'n', term::ModAlt}, ui::ResultNo},
      {{term::Key::Rune, U'c', term::ModAlt}, ui::ResultCancel},
      {{term::Key::Rune, U'n', 0}, ui::ResultNo},  // no input line: the letter alone will do
      {{term::Key::Rune, U'Y', term::ModShift}, ui::ResultOK},
      {{term::Key::Esc, 0, 0}, ui::ResultCancel},
  };
  for (const auto& c : cases) {
    // A new dialog is built for each key, so that no case sees the result left by the one before.
    auto d = NewConfirmDialog("Close", "Save changes?", kScreen);
    EXPECT_EQ(d->Bounds(), (ui::Rect{16, 8, 48, 8}));
    // Control 0 is the text and 1 is Yes, so 2 is No, at column 18 on row 1 + 4.
    EXPECT_EQ(rel(*d, *d->Controls()[2]), (ui::Rect{18, 5, 6, 1}));
    d->HandleKey(c.key);
    EXPECT_EQ(d->Result(), c.result);
  }
}

TEST(StandardDialogs, ChoiceListScrollsAndChooses) {
  std::vector<std::string> items;
  for (int i = 0; i < 20; ++i) items.push_back("item " + std::to_string(i));
  // There are more items than the 12 rows, and the initial selection lies beyond the first 12.
  auto c = NewChoiceDialog("Theme", items, 15, kScreen);
  EXPECT_EQ(c.dialog->Bounds().H, 18);
  EXPECT_EQ(c.dialog->Bounds().W, 44);
  EXPECT_EQ(c.list->Bounds().H, 12);
  EXPECT_EQ(c.list->Selected(), 15);
  c.dialog->HandleKey({term::Key::Down, 0, 0});
  c.dialog->HandleKey({term::Key::Enter, 0, 0});  // the list chooses
  EXPECT_EQ(c.dialog->Result(), ui::ResultOK);
  EXPECT_EQ(c.list->Selected(), 16);
}

TEST(StandardDialogs, OutputOnANarrowScreen) {
  // The width stays at its minimum of 40, so X is (30 - 40) / 2 = -5; the height is 20 - 6 = 14,
  // leaving 8 rows for the list.
  auto o = NewOutputDialog("npm test", {"a", "b"}, {0, 0, 30, 20});
  EXPECT_EQ(o.dialog->Bounds(), (ui::Rect{-5, 3, 40, 14}));
  EXPECT_EQ(rel(*o.dialog, *o.list), (ui::Rect{3, 2, 34, 8}));
  // On a large screen the upper limits of 100 columns and 24 rows apply.
  auto big = NewOutputDialog("x", {}, {0, 0, 200, 60});
  EXPECT_EQ(big.dialog->Bounds().W, 100);
  EXPECT_EQ(big.dialog->Bounds().H, 24);
}

TEST(StandardDialogs, PromptFindAndParameters) {
  auto p = NewPromptDialog("Go to line", "Line number:", "12", kScreen);
  EXPECT_EQ(p.input->Text(), "12");
  EXPECT_EQ(p.input->CursorIndex(), 2);
  auto f = NewFindDialog("needle", {.MatchCase = true, .Regex = true}, kScreen);
  EXPECT_EQ(f.Dialog()->Title(), "Find");
  EXPECT_EQ(f.Dialog()->Bounds().H, 12);
  EXPECT_EQ(f.Options(), (SearchOptions{.MatchCase = true, .Regex = true}));
  f.Dialog()->HandleKey({term::Key::Tab, 0, 0});  // the boxes follow the input line in this order
  f.Dialog()->HandleKey({term::Key::Tab, 0, 0});
  f.Dialog()->HandleKey({term::Key::Rune, U' ', 0});
  f.Dialog()->HandleKey({term::Key::Tab, 0, 0});
  f.Dialog()->HandleKey({term::Key::Rune, U' ', 0});
  EXPECT_EQ(f.Options(), (SearchOptions{.MatchCase = true, .WholeWords = true}));
  EXPECT_EQ(f.Needle(), "needle");
  EXPECT_TRUE(f.MatchCase());
  f.Dialog()->HandleKey({term::Key::Rune, U'n', term::ModAlt});  // Ca~n~cel
  EXPECT_EQ(f.Dialog()->Result(), ui::ResultCancel);
  auto pd = NewParametersDialog("Run", {"script", "args"}, {{"args", "--fast"}}, kScreen);
  EXPECT_EQ(pd.Dialog()->Bounds().H, 10);
  const auto& cs = pd.Dialog()->Controls();
  EXPECT_EQ(rel(*pd.Dialog(), *cs[1]).Y, 3);
  EXPECT_EQ(rel(*pd.Dialog(), *cs[3]).Y, 5);
  EXPECT_EQ(rel(*pd.Dialog(), *cs[4]).Y, 7);
  pd.Dialog()->HandleKey({term::Key::Rune, U'm', 0});
  auto values = pd.Values();
  EXPECT_EQ(values["script"], "m");
  EXPECT_EQ(values["args"], "--fast");
}

// On an 80x24 terminal the Help menu, whose title runs off the bar, opens
// with F10 and Left, its title shown and its dropdown whole on the screen.
TEST(StandardDialogs, HelpMenuAt80x24) {
  term::SimScreen screen(80, 24);
  profile::Profile prof;
  prof.Name = "Velto JS";
  prof.Slug = "velto-js";
  prof.ToolsMenu = "~J~avaScript";
  App app(screen, "velto-classic", prof);
  // One pass as the tests need it: pending work, then positions, then drawing, so the screen shows
  // the effect of the keys handled before.
  auto frame = [&] {
    app.Tick();
    app.Layout();
    app.Draw();
  };
  frame();
  app.Handle(term::KeyEvent{term::Key::F10, 0, 0});
  app.Handle(term::KeyEvent{term::Key::Left, 0, 0});
  frame();
  std::string bar = screen.Row(0);
  EXPECT_TRUE(bar.starts_with(" Edit ")) << bar;  // File made room
  EXPECT_EQ(bar.find(" Help "), 71u) << bar;
  // The title begins with a space at column 71, so column 73 is the second letter of Help.
  EXPECT_EQ(screen.StyleAt(73, 0), app.Theme().Style("menu.selected"));
  // Row 1 is the top of the frame, rows 2 and 3 the two items and row 4 the bottom, hence the two
  // corners or the vertical bar.
  for (int y = 1; y <= 4; ++y)  // the dropdown's right frame on the last column
    EXPECT_TRUE(screen.RuneAt(79, y) == U'\u2510' || screen.RuneAt(79, y) == U'\u2502' ||
                                           screen.RuneAt(79, y) == U'\u2518') << "row " << y << ": " << screen.Row(y);
  EXPECT_TRUE(screen.Row(2).ends_with("\u2502 Keyboard \u2502")) << screen.Row(2);
  EXPECT_TRUE(screen.Row(3).ends_with("\u2502 About    \u2502")) << screen.Row(3);
  // The first item is selected when the menu opens, so Enter runs Keyboard and its dialog becomes
  // the top modal.
  app.Handle(term::KeyEvent{term::Key::Enter, 0, 0});
  frame();
  auto help = std::dynamic_pointer_cast<ui::Dialog>(app.TopModal());
  ASSERT_TRUE(help);
  EXPECT_EQ(help->Title(), "Keyboard");
}

}  // namespace
}  // namespace velto::app
