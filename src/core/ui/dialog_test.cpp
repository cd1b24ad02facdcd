#include "core/ui/desktop.h"
#include "core/ui/dialog.h"

#include <gtest/gtest.h>

#include "core/term/sim_screen.h"
#include "core/theme/theme.h"
#include "core/ui/textview.h"

namespace velto::ui {
namespace {

using term::Key;
using term::KeyEvent;

KeyEvent key(Key k, std::uint8_t mods = 0) { return {k, 0, mods}; }
KeyEvent rune(char32_t c, std::uint8_t mods = 0) { return {Key::Rune, c, mods}; }

// A dialog with an input line, a plain button and a default OK button.
struct Form {
  std::shared_ptr<Dialog> d = NewDialog("Form");
  std::shared_ptr<InputLine> in = NewInputLine("abc");
  std::shared_ptr<Button> other, ok;
  std::vector<std::string> pressed;
  Form() {
    d->SetBounds({10, 5, 40, 8});
    in->SetBounds(d->Layout(3, 2, 20, 1));
    other = NewButton("~M~ore", [this] { pressed.push_back("more"); });
    other->SetBounds(d->Layout(3, 5, ButtonWidth("~M~ore"), 1));
    ok = NewButton("~O~K", [this] {
      pressed.push_back("ok");
      d->Close(ResultOK);
    });
    ok->Default = true;
    ok->SetBounds(d->Layout(20, 5, ButtonWidth("~O~K"), 1));
    d->Add(NewLabel("Name:"));
    d->Add(in);
    d->Add(other);
    d->Add(ok);
  }
};

TEST(Dialog, FocusCyclingAndDefaultButton) {
  Form f;
  EXPECT_EQ(f.d->FocusIndex(), 1);  // the label is skipped
  EXPECT_TRUE(f.in->Focused());
  f.d->HandleKey(key(Key::End));  // keeps the text for editing
  f.d->HandleKey(rune(U'd'));
  EXPECT_EQ(f.in->Text(), "abcd");
  f.d->HandleKey(key(Key::Tab));
  EXPECT_TRUE(f.other->Focused());
  f.d->HandleKey(key(Key::Enter));  // the focused button, not the default one
  EXPECT_EQ(f.pressed, std::vector<std::string>{"more"});
  f.d->HandleKey(key(Key::Down));
  f.d->HandleKey(key(Key::Down));  // wraps past the end to the input line
  EXPECT_TRUE(f.in->Focused());
  f.d->HandleKey(key(Key::Backtab));
  EXPECT_TRUE(f.ok->Focused());
  f.d->HandleKey(key(Key::Tab));
  f.d->HandleKey(rune(U'o'));  // typed into the input line, over its text selected anew
  EXPECT_EQ(f.in->Text(), "o");
  EXPECT_EQ(f.d->Result(), 0);
  f.d->HandleKey(key(Key::Enter));  // the input line does not use Enter
  EXPECT_EQ(f.d->Result(), ResultOK);
}

TEST(Dialog, HotKeysEscAndSwallowing) {
  Form f;
  EXPECT_TRUE(f.d->HandleKey(rune(U'O', term::ModAlt)));  // Alt-O presses OK even from the input line
  EXPECT_EQ(f.pressed, std::vector<std::string>{"ok"});
  EXPECT_TRUE(f.ok->Focused());
  Form g;
  EXPECT_TRUE(g.d->HandleKey(key(Key::F5)));  // swallowed
  EXPECT_TRUE(g.d->HandleKey(rune(U'x', term::ModCtrl)));
  EXPECT_EQ(g.in->Text(), "abc");  // Ctrl inserts nothing
  g.d->HandleKey(key(Key::Esc));
  EXPECT_EQ(g.d->Result(), ResultCancel);

  auto labels = NewDialog("Info");
  labels->SetBounds({0, 0, 20, 5});
  labels->Add(NewLabel("one"));
  labels->Add(NewLabel("two"));
  labels->HandleKey(key(Key::Tab));
  labels->HandleKey(key(Key::Enter));
  EXPECT_FALSE(labels->Controls()[0]->Focused());
  EXPECT_EQ(labels->Result(), 0);
  labels->HandleKey(key(Key::Esc));
  EXPECT_EQ(labels->Result(), ResultCancel);
}

void click(Widget& w, int x, int y) {
  w.HandleMouse({x, y, term::Button1, 0});
  w.HandleMouse({x, y, term::ButtonNone, 0});
}

TEST(Dialog, MouseAndMoving) {
  Form f;
  EXPECT_TRUE(f.d->HandleMouse({11, 6, term::Button1, 0}));  // frame: swallowed, nothing happens
  EXPECT_TRUE(f.d->HandleMouse({11, 6, term::ButtonNone, 0}));
  EXPECT_TRUE(f.pressed.empty());
  Rect b = f.other->Bounds();
  f.d->HandleMouse({b.X + 1, b.Y, term::Button1, 0});
  EXPECT_TRUE(f.other->Focused());
  EXPECT_TRUE(f.pressed.empty());  // a button acts on the release
  f.d->HandleMouse({b.X + 2, b.Y, term::ButtonNone, 0});
  EXPECT_EQ(f.pressed, std::vector<std::string>{"more"});
  f.d->CenterIn({0, 0, 100, 30});
  EXPECT_EQ(f.d->Bounds(), (Rect{30, 11, 40, 8}));
  EXPECT_EQ(f.other->Bounds(), (Rect{33, 16, ButtonWidth("~M~ore"), 1}));
  click(*f.d, f.in->Bounds().X + 1, f.in->Bounds().Y);
  EXPECT_EQ(f.in->CursorIndex(), 1);
}

// The control that takes a press gets the rest of it: a press in the body
// dragged over a button presses nothing; a press on a button released off
// it presses nothing; a check box flips once per click, not per motion.
TEST(Dialog, ADragPressesNothingItDidNotStartOn) {
  Form f;
  Rect ok = f.ok->Bounds(), other = f.other->Bounds();
  f.d->HandleMouse({12, 7, term::Button1, 0});  // empty body
  f.d->HandleMouse({ok.X + 1, ok.Y, term::Button1, 0});
  f.d->HandleMouse({ok.X + 2, ok.Y, term::Button1, 0});
  f.d->HandleMouse({ok.X + 2, ok.Y, term::ButtonNone, 0});
  EXPECT_TRUE(f.pressed.empty());
  EXPECT_EQ(f.d->Result(), 0);
  // Pressed on More, shown pressed while on it, released on OK: nothing.
  term::SimScreen s(80, 25);
  Painter p(s);
  theme::Theme t = theme::Default("");
  f.d->HandleMouse({other.X + 1, other.Y, term::Button1, 0});
  f.d->Draw(p, t);
  EXPECT_EQ(s.RuneAt(other.X + 3, other.Y), U'M');  // pushed in by one column
  f.d->HandleMouse({ok.X + 1, ok.Y, term::Button1, 0});
  f.d->Draw(p, t);
  EXPECT_EQ(s.RuneAt(other.X + 2, other.Y), U'M');  // off it: shown up again
  f.d->HandleMouse({ok.X + 1, ok.Y, term::ButtonNone, 0});
  EXPECT_TRUE(f.pressed.empty());

  auto box = NewCheckBox("~C~ase sensitive", false);
  box->SetBounds(f.d->Layout(3, 3, 20, 1));
  f.d->Add(box);
  int toggles = 0;
  box->OnToggle = [&](bool) { ++toggles; };
  Rect c = box->Bounds();
  f.d->HandleMouse({c.X + 1, c.Y, term::Button1, 0});
  for (int x = c.X + 2; x < c.X + 8; ++x) f.d->HandleMouse({x, c.Y, term::Button1, 0});
  EXPECT_EQ(toggles, 0);
  f.d->HandleMouse({c.X + 8, c.Y, term::ButtonNone, 0});
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(box->Checked());
  // A drag from the body across the box flips nothing.
  f.d->HandleMouse({12, 7, term::Button1, 0});
  for (int x = c.X; x < c.X + 8; ++x) f.d->HandleMouse({x, c.Y, term::Button1, 0});
  f.d->HandleMouse({c.X + 4, c.Y, term::ButtonNone, 0});
  EXPECT_EQ(toggles, 1);
}

TEST(InputLine, ScrollingEditingAndChanges) {
  term::SimScreen s(20, 1);
  Painter p(s);
  auto t = theme::Default("");
  InputLine in(std::string(30, 'x') + "0123456789");
  in.SetBounds({0, 0, 10, 1});
  in.SetFocused(true);
  in.Draw(p, t);
  EXPECT_EQ(s.Row(0).substr(0, 10), "123456789 ");  // the last 9 characters and the cursor cell
  EXPECT_EQ(s.Cursor().x, 9);
  std::vector<std::string> changes;
  in.OnChange = [&](const std::string& v) { changes.push_back(v); };
  in.HandleKey(key(Key::Home));
  in.HandleKey(key(Key::Backspace));  // nothing to delete: no change
  in.HandleKey(key(Key::Delete));
  in.HandleKey(rune(U'\u00e9'));
  in.HandleKey(key(Key::CtrlU));
  EXPECT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1].substr(0, 3), "\xc3\xa9x");
  EXPECT_EQ(in.Text(), "");
  EXPECT_FALSE(in.HandleKey(key(Key::Enter)));
  in.SetFocused(false);
  EXPECT_FALSE(in.HandleKey(rune(U'a')));
}

// An input line scrolls by display columns; a click on the right half of a
// wide character puts the cursor before it.
TEST(InputLine, WideCharacters) {
  term::SimScreen s(12, 1);
  Painter p(s);
  auto t = theme::Default("");
  InputLine in("ab中文字");
  in.SetBounds({0, 0, 6, 1});
  in.SetFocused(true);
  in.Draw(p, t);  // cursor after 字: display column 8, so the view starts at 3
  EXPECT_EQ(in.Offset(), DisplayCol(3));
  EXPECT_EQ(s.Row(0).substr(0, 1 + 6 + 1), " 文字 ");  // the right half of 中 is a blank
  EXPECT_EQ(s.Cursor().x, 5);
  in.HandleMouse({2, 0, term::Button1, 0});  // the right half of 文 (display column 5)
  EXPECT_EQ(in.CursorIndex(), 3);
  in.HandleKey(key(Key::Home));
  in.Draw(p, t);
  EXPECT_EQ(in.Offset(), DisplayCol(0));
  EXPECT_EQ(s.Row(0).substr(0, 2 + 6), "ab中文");
}

TEST(Window, TitleCutByDisplayWidth) {
  term::SimScreen s(30, 4);
  Painter p(s);
  auto t = theme::Default("");
  auto w = NewWindow("中文中文中文中文中文", nullptr);
  w->SetBounds({0, 0, 30, 4});
  w->Draw(p, t);
  // 30 - 13 = 17 columns for the title: eight wide characters and "…".
  EXPECT_NE(s.Row(0).find(" 中文中文中文中文… "), std::string::npos) << s.Row(0);
}

TEST(Controls, DrawingLabelButtonCheckBox) {
  term::SimScreen s(30, 3);
  Painter p(s);
  auto t = theme::Default("");
  Label l("a label that is too long");
  l.SetBounds({0, 0, 10, 1});
  l.Draw(p, t);
  EXPECT_EQ(s.Row(0).substr(0, 12), "a label t\xe2\x80\xa6");
  Button b("~O~K", nullptr);
  b.Default = true;
  b.SetBounds({0, 1, ButtonWidth("~O~K"), 1});
  b.Draw(p, t);
  EXPECT_EQ(s.Row(1).substr(0, 8), "\xe2\x96\xba OK  ");  // six cells: marker, space, label, two spaces
  EXPECT_EQ(s.StyleAt(2, 1), t.Style("button.shortcut"));
  CheckBox c("~C~ase sensitive", true);
  c.SetBounds({0, 2, 20, 1});
  int toggles = 0;
  c.OnToggle = [&](bool) { ++toggles; };
  c.SetFocused(true);
  c.HandleKey(rune(U' '));
  EXPECT_FALSE(c.HandleKey(key(Key::Enter)));  // Enter belongs to the default button
  click(c, 3, 2);
  EXPECT_EQ(toggles, 2);
  c.Draw(p, t);
  EXPECT_EQ(s.Row(2).substr(0, 19), "[\xc3\x97] Case sensitive");
}

// A dialog larger than the screen is drawn only where the screen is: the
// cells it covers show its body, and nothing of its frame lands elsewhere.
// One that hangs over the top-left corner shows the frame sides that are
// on the screen and leaves the rest of the screen alone.
TEST(Dialog, LargerThanTheScreenIsClipped) {
  auto t = theme::Default("");
  const term::Style body = t.Style("dialog.body");
  term::SimScreen s(20, 5);
  Painter p(s);
  auto d = NewDialog("Huge");
  d->SetBounds({0, 0, 60, 30});
  d->CenterIn({0, 0, 20, 5});
  d->Add(NewLabel("text"));
  d->Draw(p, t);
  EXPECT_EQ(d->Bounds().X, -20);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(s.Row(y), std::string(20, ' ')) << y;
    for (int x = 0; x < 20; ++x) EXPECT_EQ(s.StyleAt(x, y), body) << x << "," << y;
  }
  d->HandleKey(key(Key::Esc));
  EXPECT_EQ(d->Result(), ResultCancel);

  term::SimScreen corner(20, 5);
  Painter cp(corner);
  auto c = NewDialog("Corner");
  c->SetBounds({-5, -2, 15, 5});
  c->Draw(cp, t);
  EXPECT_EQ(corner.Row(0).substr(0, 9 + 3), std::string(9, ' ') + "\u2551");  // the right side
  EXPECT_EQ(corner.Row(2), "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255d" + std::string(10, ' '));
  EXPECT_EQ(corner.RuneAt(10, 0), U' ');
  EXPECT_NE(corner.StyleAt(12, 0), body);  // beyond the dialog and its shadow
  EXPECT_EQ(corner.Row(4), std::string(20, ' '));
}

// Text that an input line holds when it gets the focus is selected: typing,
// deleting or pasting replaces all of it; Home, End, the arrows or a click
// keep it for editing.
TEST(InputLine, TextIsSelectedWhenItGetsTheFocus) {
  auto t = theme::Default("");
  struct Case {
    const char* name;
    std::function<void(InputLine&)> act;
    std::string text;
    int cursor;
  } cases[] = {
      {"typing", [](InputLine& in) { in.HandleKey(rune(U'x')); }, "x", 1},
      {"backspace", [](InputLine& in) { in.HandleKey(key(Key::Backspace)); }, "", 0},
      {"delete", [](InputLine& in) { in.HandleKey(key(Key::Delete)); }, "", 0},
      {"paste", [](InputLine& in) { in.HandlePaste("new"); }, "new", 3},
      {"home, then typing", [](InputLine& in) { in.HandleKey(key(Key::Home)); in.HandleKey(rune(U'x')); }, "xold.js", 1},
      {"end, then typing", [](InputLine& in) { in.HandleKey(key(Key::End)); in.HandleKey(rune(U'x')); }, "old.jsx", 7},
      {"left, then typing", [](InputLine& in) { in.HandleKey(key(Key::Left)); in.HandleKey(rune(U'x')); }, "old.jxs", 6},
      {"click, then typing",
       [](InputLine& in) {
         in.HandleMouse({1, 0, term::Button1, 0});
         in.HandleKey(rune(U'x'));
       },
       "oxld.js", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    term::SimScreen s(20, 1);
    Painter p(s);
    InputLine in("old.js");
    in.SetBounds({0, 0, 10, 1});
    in.SetFocused(true);
    EXPECT_TRUE(in.AllSelected());
    in.Draw(p, t);
    EXPECT_EQ(s.StyleAt(0, 0), t.Style("input.selection"));
    EXPECT_EQ(s.StyleAt(7, 0), t.Style("input.focused"));
    c.act(in);
    EXPECT_EQ(in.Text(), c.text);
    EXPECT_EQ(in.CursorIndex(), c.cursor);
    EXPECT_FALSE(in.AllSelected());
    in.Draw(p, t);
    EXPECT_EQ(s.StyleAt(0, 0), t.Style("input.focused"));
  }
  // Empty, nothing is selected; losing the focus drops the selection.
  InputLine empty("");
  empty.SetFocused(true);
  EXPECT_FALSE(empty.AllSelected());
  InputLine away("abc");
  away.SetFocused(true);
  away.SetFocused(false);
  EXPECT_FALSE(away.AllSelected());
}

// Pasted text goes into the focused input line as text: line breaks and
// Enter or Esc bytes in it press no button and close nothing.
TEST(Dialog, PasteIsTextForTheFocusedInputLine) {
  Form f;
  std::vector<std::string> changes;
  f.in->OnChange = [&](const std::string& t) { changes.push_back(t); };
  f.in->HandleKey(key(Key::Left));
  EXPECT_TRUE(f.d->HandlePaste("1\r\n2\r3\n\x1b\t\xff\n\n"));
  EXPECT_EQ(f.in->Text(), "ab1 2 3 \x1b\t\xef\xbf\xbd" "c");
  EXPECT_EQ(f.in->CursorIndex(), 11);
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_EQ(f.d->Result(), ResultNone);
  EXPECT_TRUE(f.pressed.empty());
  // With a button focused the paste goes nowhere, and still presses nothing.
  f.d->SetFocus(3);
  EXPECT_TRUE(f.d->HandlePaste("\r"));
  EXPECT_TRUE(f.pressed.empty());
  EXPECT_EQ(f.d->Result(), ResultNone);
  EXPECT_EQ(f.in->Text(), "ab1 2 3 \x1b\t\xef\xbf\xbd" "c");
}

// A plain hot letter presses its button while no input line has the focus;
// with one focused it is text, and only Alt with the letter presses.
TEST(Dialog, PlainHotLetterWithoutAFocusedInputLine) {
  struct Case {
    const char* name;
    bool focusButton;
    KeyEvent ev;
    std::vector<std::string> pressed;
    std::string text;
  } cases[] = {
      {"letter, button focused", true, rune(U'm'), {"more"}, "abc"},
      {"capital letter, button focused", true, rune(U'O', term::ModShift), {"ok"}, "abc"},
      {"letter, input focused", false, rune(U'm'), {}, "m"},  // typed over the selected text
      {"Alt-letter, input focused", false, rune(U'm', term::ModAlt), {"more"}, "abc"},
      {"Ctrl with a letter, button focused", true, rune(U'm', term::ModCtrl), {}, "abc"},
      {"no such hot letter", true, rune(U'z'), {}, "abc"},
  };
  for (const auto& c : cases) {
    Form f;
    if (c.focusButton) f.d->SetFocus(3);
    f.d->HandleKey(c.ev);
    EXPECT_EQ(f.pressed, c.pressed) << c.name;
    EXPECT_EQ(f.in->Text(), c.text) << c.name;
  }
}

TEST(TextView, WrapsScrollsAndDrawsABar) {
  std::string text = "one two three four five six seven eight nine ten";
  auto v = NewTextView(text);
  v->SetBounds({2, 1, 11, 3});  // ten columns of text and one for the bar
  EXPECT_EQ(v->Text(), text);
  EXPECT_EQ(v->Lines(), (std::vector<std::string>{"one two", "three four", "five six", "seven", "eight nine", "ten"}));
  EXPECT_TRUE(v->Scrolls());
  auto th = theme::Default("");
  term::SimScreen screen(20, 6);
  auto draw = [&] {
    Painter p(screen);
    v->Draw(p, th);
  };
  draw();
  EXPECT_EQ(screen.Row(1).substr(2, 10), "one two   ");
  EXPECT_EQ(screen.Row(3).substr(2, 10), "five six  ");
  EXPECT_NE(screen.Row(1).substr(12), "        ");  // the scroll bar's column
  v->HandleKey(key(Key::PgDn));
  v->HandleKey(key(Key::PgDn));  // stops at the last page
  EXPECT_EQ(v->Top(), 3);
  draw();
  EXPECT_EQ(screen.Row(3).substr(2, 10), "ten       ");
  v->HandleKey(key(Key::Up));
  EXPECT_EQ(v->Top(), 2);
  v->HandleMouse({3, 2, term::WheelUp, 0});
  EXPECT_EQ(v->Top(), 0);
  EXPECT_FALSE(v->HandleKey(key(Key::Left)));

  auto shortText = NewTextView("fits");
  shortText->SetBounds({0, 0, 11, 3});
  EXPECT_FALSE(shortText->Scrolls());
  EXPECT_FALSE(shortText->HandleKey(key(Key::Down)));  // the dialog's own arrows go on working
}

// Wide characters take two of the view's columns and marks none, so the
// text wraps where it reaches the bar's column, and no row is cut with "…".
TEST(TextView, WideTextWrapsAtItsColumns) {
  const std::string heart = "\u2764\ufe0f";  // two columns with its selector
  auto v = NewTextView(heart + heart + heart + heart + heart + heart + " \u4e2d\u6587 cafe\u0301");
  v->SetBounds({0, 0, 11, 3});
  const std::vector<std::string> want = {heart + heart + heart + heart + heart, heart + " \u4e2d\u6587", "cafe\u0301"};
  EXPECT_EQ(v->Lines(), want);
  EXPECT_FALSE(v->Scrolls());
  term::SimScreen screen(12, 3);
  Painter p(screen);
  v->Draw(p, theme::Default(""));
  for (int row = 0; row < 3; ++row) {
    std::string text = screen.Row(row);
    EXPECT_TRUE(text.starts_with(want[static_cast<std::size_t>(row)])) << text;
    EXPECT_EQ(text.find("\u2026"), std::string::npos) << text;
  }
}

// Styled parts keep their styles where the text wraps and scrolls, across
// wide characters; where two overlap the later one is drawn.
TEST(TextView, StyledPartsFollowTheText) {
  using term::Style;
  const Style plain{term::Color::Palette(0), term::Color::Palette(7), term::AttrNone};
  const Style a{term::Color::Palette(1), term::Color::Palette(7), term::AttrItalic};
  const Style b{term::Color::Palette(4), term::Color::Palette(7), term::AttrBold};
  theme::Theme th("t", "", {{"default", plain}, {"dialog.label", plain}, {"dialog.body", plain}, {"a", a}, {"b", b}});
  // "中文 two" is bytes 0-10 (文 3-6), "three" 11-16, "four" 17-21.
  std::string text = "\u4e2d\u6587 two three four";
  auto v = NewTextView(text, {{0, 10, "a"}, {3, 6, "b"}, {8, 16, "b"}});
  v->SetBounds({0, 0, 9, 2});  // eight columns of text
  EXPECT_EQ(v->Lines(), (std::vector<std::string>{"\u4e2d\u6587 two", "three", "four"}));
  term::SimScreen screen(10, 2);
  auto draw = [&] {
    Painter p(screen);
    v->Draw(p, th);
  };
  draw();
  std::vector<Style> row0, row1;
  for (int x = 0; x < 8; ++x) {
    row0.push_back(screen.StyleAt(x, 0));
    row1.push_back(screen.StyleAt(x, 1));
  }
  // 中 (two columns) a, 文 b over a, " t" a, "wo" b over a and on through
  // the break, then the view's own.
  EXPECT_EQ(row0, (std::vector<Style>{a, a, b, b, a, a, b, b}));
  EXPECT_EQ(screen.Row(0).substr(0, 10), "\u4e2d\u6587 two");
  EXPECT_EQ(row1, (std::vector<Style>{b, b, b, b, b, plain, plain, plain}));
  v->HandleKey(key(Key::Down));
  draw();
  EXPECT_EQ(screen.Row(1).substr(0, 4), "four");
  EXPECT_EQ(screen.StyleAt(0, 0), b);
  EXPECT_EQ(screen.StyleAt(0, 1), plain);
}

}  // namespace
}  // namespace velto::ui
