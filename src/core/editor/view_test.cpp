#include "core/editor/view.h"

#include <random>

#include <gtest/gtest.h>

#include "core/base/utf8.h"
#include "core/term/sim_screen.h"
#include "core/theme/theme.h"
#include "jslang/scanners.h"

namespace velto::editor {
namespace {

using buffer::Position;
using term::Key;
using term::KeyEvent;

struct Fixture {
  term::SimScreen screen{40, 10};
  theme::Theme theme = theme::Default("");
  std::shared_ptr<buffer::Buffer> buf = std::make_shared<buffer::Buffer>();
  std::shared_ptr<Clipboard> clip = std::make_shared<Clipboard>();
  std::shared_ptr<View> view;
  int changes = 0, moves = 0, completions = 0;
  View::Clock::time_point clock{};

  explicit Fixture(std::string_view text, std::string path = "") {
    buf->SetText(text);
    buf->SetPath(path);
    view = NewView(buf, clip);
    view->SetBounds({0, 0, 40, 10});
    view->OnChange = [this] { ++changes; };
    view->OnCursorMove = [this] { ++moves; };
    view->OnCompletionRequest = [this] { ++completions; };
    view->now = [this] { return clock; };
  }
  void draw() {
    ui::Painter p(screen);
    view->Draw(p, theme);
  }
  void key(Key k, std::uint8_t mods = 0) { view->HandleKey(KeyEvent{k, 0, mods}); }
  void type(std::u32string_view s) {
    for (char32_t c : s) view->HandleKey(KeyEvent{Key::Rune, c, 0});
  }
  term::Style style(const char* k) const { return theme.Style(k); }
};

std::string lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "\n" : "") + std::string("x");
  return out;
}

TEST(View, GutterWidthFollowsTheLineCount) {
  Fixture nine(lines(9));
  nine.draw();
  EXPECT_EQ(nine.view->gutterWidth(), 2);
  EXPECT_EQ(nine.screen.Row(0).substr(0, 3), "1 x");
  Fixture ten(lines(10));
  ten.draw();
  EXPECT_EQ(ten.view->gutterWidth(), 3);
  EXPECT_EQ(ten.screen.Row(0).substr(0, 4), " 1 x");
  EXPECT_EQ(ten.screen.StyleAt(1, 0), ten.style("editor.linenumber"));
  ten.view->SetLineNumbers(false);
  ten.view->SetMarks({{0, SeverityError}});
  ten.draw();
  EXPECT_EQ(ten.screen.Row(0).substr(0, 1), "x");
}

TEST(View, MarksCurrentLineAndCursor) {
  Fixture f("abc\ndef");
  f.view->SetMarks({{1, SeverityWarning}, {0, SeverityError}});
  f.draw();
  EXPECT_EQ(f.screen.Row(0).substr(0, 4), "1\xc3\x97" "a");
  EXPECT_EQ(f.screen.StyleAt(1, 1), f.style("diagnostic.warning"));
  EXPECT_EQ(f.screen.StyleAt(5, 0), f.style("editor.currentline"));  // filled across the row
  EXPECT_EQ(f.screen.StyleAt(2, 0), f.style("editor.cursor"));
  EXPECT_TRUE(f.screen.Cursor().visible);
  EXPECT_EQ(f.screen.Cursor().x, 2);
  f.view->SetFocused(false);
  f.draw();
  EXPECT_EQ(f.screen.StyleAt(2, 0), f.style("editor.currentline"));
  EXPECT_EQ(f.view->CursorStatus(), "1:1");
}

TEST(View, SelectionTabsAndLineBreaks) {
  Fixture f("a\tb\ncd\nef");
  f.buf->SetCursor({0, CharCol(0)});
  f.buf->SetCursorKeepingSelection({2, CharCol(0)});  // ends at column 0 of the last line
  f.draw();
  term::Style sel = f.style("editor.selection");
  // "1 a" then the tab covers columns 1..7 as selected spaces, then "b" and the selected line break.
  EXPECT_EQ(f.screen.StyleAt(2, 0), sel);
  EXPECT_EQ(f.screen.StyleAt(5, 0), sel);
  EXPECT_EQ(f.screen.RuneAt(10, 0), U'b');
  EXPECT_EQ(f.screen.StyleAt(11, 0), sel);  // line break of line 1
  EXPECT_EQ(f.screen.StyleAt(4, 1), sel);   // line break of line 2
  EXPECT_NE(f.screen.StyleAt(2, 2), sel);   // nothing on the last line
  EXPECT_NE(f.screen.StyleAt(4, 2), sel);
}

TEST(View, HorizontalScrollAndSyntax) {
  jslang::RegisterLanguages();
  Fixture f("const x = 1;\n" + std::string(300, 'y'), "a.js");
  EXPECT_EQ(f.view->Language(), "javascript");
  f.draw();
  EXPECT_EQ(f.screen.StyleAt(3, 0).fg, f.style("syntax.keyword").fg);  // (2, 0) holds the cursor
  EXPECT_EQ(f.screen.StyleAt(3, 0).bg, f.style("editor.currentline").bg);  // the base style's background
  EXPECT_EQ(f.screen.StyleAt(8, 0).fg, f.style("syntax.identifier").fg);
  EXPECT_EQ(f.screen.StyleAt(2, 1).bg, f.style("editor.text").bg);
  f.buf->SetCursor({1, CharCol(200)});
  f.draw();
  EXPECT_EQ(f.view->Left().value, 200 - f.view->textWidth() + 1);
  // Typing updates the colours: a new keyword appears.
  f.buf->SetCursor({0, CharCol(0)});
  f.type(U"let ");
  f.draw();
  // Back at the start of the line, the text before the cursor shows too.
  EXPECT_EQ(f.view->Left().value, 0);
  EXPECT_EQ(f.screen.Row(0).substr(0, 10), "1 let cons");
  EXPECT_EQ(f.screen.StyleAt(2, 0).fg, f.style("syntax.keyword").fg);
}

// Leaving a long line for a short one scrolls back so that the short line's
// text and the cursor on it are on screen, not just the cursor's cell.
TEST(View, ScrollsBackLeftToShowTheTextAtTheCursor) {
  Fixture f(std::string(300, 'a') + "\nshort\n" + std::string(300, 'b') + "\n" + std::string(100, 'c') + "X");
  f.key(Key::End);
  f.draw();
  EXPECT_GT(f.view->Left().value, 250);
  f.key(Key::Down);  // to the end of "short"
  f.draw();
  EXPECT_EQ(f.view->Left().value, 0);
  EXPECT_EQ(f.screen.Row(1).substr(0, 7), "2 short");
  EXPECT_TRUE(f.screen.Cursor().visible);
  EXPECT_EQ(f.screen.Cursor().x, 7);
  EXPECT_EQ(f.screen.Cursor().y, 1);
  // Further right than one screen, the cursor lands mid-view with the text
  // before it showing.
  f.key(Key::Down);
  f.key(Key::End);
  f.draw();
  f.buf->SetCursor({3, CharCol(100)});
  f.view->EnsureCursorVisible();
  f.draw();
  int w = f.view->textWidth();
  EXPECT_EQ(f.view->Left().value, 100 - w / 2);
  EXPECT_EQ(f.screen.RuneAt(2 + w / 2, 3), U'X');
  EXPECT_EQ(f.screen.RuneAt(2 + w / 2 - 1, 3), U'c');
}

// Far along a minified line the text is drawn plain, so typing there never
// rescans the whole line for colours; the start of the line keeps them.
TEST(View, VeryLongLinesAreColouredOnlyAtTheirStart) {
  jslang::RegisterLanguages();
  std::string line = "let a = 1;";
  while (line.size() < 30000) line += " let b = 2;";
  Fixture f(line, "min.js");
  f.buf->SetCursor({0, CharCol(25001)});
  f.draw();
  EXPECT_GT(f.view->Left().value, 20000);
  int x = -1;
  for (int c = 2; c < 40; ++c)
    if (f.screen.RuneAt(c, 0) == U'l' && f.screen.RuneAt(c + 1, 0) == U'e') x = c;
  ASSERT_GE(x, 0);
  EXPECT_EQ(f.screen.StyleAt(x, 0), f.style("editor.currentline"));
  f.buf->SetCursor({0, CharCol(0)});
  f.draw();
  EXPECT_EQ(f.screen.StyleAt(3, 0).fg, f.style("syntax.keyword").fg);
}

// The buffer's change log drives the colouring cache: after random edits
// and draws at random places, every line's spans equal a full rescan's.
TEST(View, ColoursFollowEditsThroughTheChangeLog) {
  jslang::RegisterLanguages();
  std::mt19937 rng(5);
  const char* pieces[] = {"a", " ", "/*", "*/", "`", "x = 1;", "// c", "'s'", "{", "}", "\n", "\n", "/re/g"};
  std::string text;
  for (int i = 0; i < 400; ++i) text += pieces[rng() % std::size(pieces)];
  Fixture f(text, "r.js");
  struct Src : syntax::LineSource {
    const buffer::Buffer& b;
    explicit Src(const buffer::Buffer& buf) : b(buf) {}
    int LineCount() const override { return b.LineCount(); }
    std::string_view LineAt(int i) const override { return b.LineView(i); }
  } src(*f.buf);
  for (int step = 0; step < 300; ++step) {
    int line = static_cast<int>(rng() % f.buf->LineCount());
    f.buf->SetCursor({line, CharCol(static_cast<int>(rng() % (f.buf->LineLen(line).value + 1)))});
    switch (rng() % 4) {
      case 0: f.buf->Insert(pieces[rng() % std::size(pieces)]); break;
      case 1: f.buf->Backspace(); break;
      case 2: f.buf->InsertNewlineAndIndent(); break;
      default: f.buf->Undo(); break;
    }
    if (rng() % 3 == 0) f.draw();  // colours the lines in view only
    if (step % 25 == 24) {
      f.draw();
      auto full = syntax::Highlight("javascript", f.buf->Text());
      for (int i = 0; i < f.buf->LineCount(); ++i)
        ASSERT_EQ(f.view->Highlighter().LineSpans(src, i), full[static_cast<std::size_t>(i)]) << "step " << step;
    }
  }
}

TEST(View, KeysSelectionAndClipboard) {
  Fixture f("0123456789 word");
  f.buf->SetCursor({0, CharCol(2)});
  for (int i = 0; i < 3; ++i) f.key(Key::Right, term::ModShift);
  EXPECT_EQ(f.buf->SelectedText(), "234");
  f.key(Key::Right);
  EXPECT_FALSE(f.buf->Selection().has_value());
  EXPECT_EQ(f.buf->Cursor(), (Position{0, CharCol(6)}));
  f.key(Key::CtrlC);  // nothing selected: clipboard untouched, key used
  EXPECT_TRUE(f.clip->Empty());
  f.key(Key::CtrlV);
  EXPECT_EQ(f.changes, 0);
  f.key(Key::Home, term::ModShift);
  f.key(Key::CtrlX);
  EXPECT_EQ(f.clip->Text(), "012345");
  EXPECT_EQ(f.buf->Text(), "6789 word");
  f.key(Key::End);
  f.key(Key::Insert, term::ModShift);
  EXPECT_EQ(f.buf->Text(), "6789 word012345");
  f.type(U".");
  EXPECT_EQ(f.completions, 1);
  EXPECT_FALSE(f.view->HandleKey(KeyEvent{Key::F5, 0, 0}));
  EXPECT_FALSE(f.view->HandleKey(KeyEvent{Key::Rune, U'x', term::ModAlt}));
}

TEST(View, IndentUnindentAndSnippets) {
  Fixture f("a\nb\nc");
  f.buf->SetCursor({0, CharCol(0)});
  f.buf->SetCursorKeepingSelection({2, CharCol(1)});
  std::size_t depth = f.buf->UndoDepth();
  f.key(Key::Tab);
  EXPECT_EQ(f.buf->Text(), "\ta\n\tb\n\tc");
  EXPECT_FALSE(f.buf->Selection().has_value());
  EXPECT_EQ(f.buf->Cursor(), (Position{2, CharCol(2)}));
  EXPECT_EQ(f.buf->UndoDepth(), depth + 1);  // one undo step
  Fixture u("          ten\n   three\nnone");
  u.buf->SetCursor({0, CharCol(0)});
  u.buf->SetCursorKeepingSelection({2, CharCol(0)});
  u.key(Key::Backtab);
  EXPECT_EQ(u.buf->Text(), "  ten\nthree\nnone");
  Fixture n("plain");
  n.buf->SetCursor({0, CharCol(0)});
  std::size_t d0 = n.buf->UndoDepth();
  n.key(Key::Tab, term::ModShift);
  EXPECT_EQ(n.buf->Text(), "plain");
  EXPECT_TRUE(n.buf->Modified());
  EXPECT_EQ(n.buf->UndoDepth(), d0 + 1);
  Fixture s("    x = con");
  s.buf->SetCursor({0, CharCol(11)});
  EXPECT_EQ(s.view->WordBeforeCursor(), "con");
  s.view->ReplaceWordBeforeCursor("console");
  EXPECT_EQ(s.buf->Text(), "    x = console");
  s.view->InsertSnippet("if (a) {\n\nb();\n}");
  EXPECT_EQ(s.buf->Text(), "    x = consoleif (a) {\n\n    b();\n    }");
}

TEST(View, MouseClicksDragsAndWheel) {
  Fixture f("alpha beta\nsecond line\n" + lines(30));
  f.draw();
  // Column 4 of the screen is text column 2 (gutter 3 wide: 33 lines).
  f.view->HandleMouse({5, 0, term::Button1, 0});
  f.view->HandleMouse({9, 0, term::Button1, 0});  // drag while held
  f.view->HandleMouse({9, 0, term::ButtonNone, 0});
  EXPECT_EQ(f.buf->SelectedText(), "pha ");
  // Double click within 400 ms at the same place selects the word; 401 ms does not.
  f.view->HandleMouse({10, 0, term::Button1, 0});
  f.view->HandleMouse({10, 0, term::ButtonNone, 0});
  f.clock += std::chrono::milliseconds(400);
  f.view->HandleMouse({10, 0, term::Button1, 0});
  f.view->HandleMouse({10, 0, term::ButtonNone, 0});
  EXPECT_EQ(f.buf->SelectedText(), "beta");
  f.clock += std::chrono::milliseconds(401);
  f.view->HandleMouse({10, 0, term::Button1, 0});
  f.view->HandleMouse({10, 0, term::ButtonNone, 0});
  f.clock += std::chrono::milliseconds(401);
  f.view->HandleMouse({10, 0, term::Button1, 0});
  f.view->HandleMouse({10, 0, term::ButtonNone, 0});
  EXPECT_FALSE(f.buf->Selection().has_value());
  f.view->HandleMouse({10, 0, term::WheelDown, 0});
  EXPECT_EQ(f.view->TopLine(), 3);
  f.view->GoToLine(0);
  EXPECT_EQ(f.buf->Cursor(), (Position{0, CharCol(0)}));
  f.view->GoToLine(10000);
  EXPECT_EQ(f.buf->Cursor(), (Position{31, CharCol(1)}));
}

// Lines mixing ASCII, tabs, CJK, emoji with and without a variation
// selector, and combining marks, through the simulated screen: where the
// cursor goes, what each cell holds, which cells a selection colours, and
// where a click lands. The gutter is two columns wide.
TEST(View, DisplayWidthOfEachKindOfCharacter) {
  struct Case {
    const char* name;
    std::u32string line;
    std::string shown;           // the row after the gutter, as the terminal shows it
    int cursorCol, cursorX;      // a cursor column and its display column
    int selFrom, selTo;          // a selection in characters...
    int selX0, selX1;            // ...colours these display columns
    int clickX, clickCol;        // a click on this display column puts the cursor there
  } cases[] = {
      {"CJK", U"中文x", "中文x", 2, 4, 1, 2, 2, 4, 3, 1},
      {"right half of a wide character", U"中文x", "中文x", 3, 5, 0, 1, 0, 2, 1, 0},
      {"tab after CJK", U"a中\tb", "a中     b", 3, 8, 2, 3, 3, 8, 5, 2},
      {"emoji", U"\U0001F600x", "\U0001F600x", 1, 2, 0, 1, 0, 2, 1, 0},
      {"emoji with VS16", U"\U0001F600\uFE0Fx", "\U0001F600\uFE0Fx", 2, 2, 2, 3, 2, 3, 2, 2},
      {"text symbol widened by VS16", U"\u2764\uFE0Fx", "\u2764\uFE0Fx", 2, 2, 0, 2, 0, 2, 1, 0},
      {"text symbol without VS16", U"\u2764x", "\u2764x", 1, 1, 1, 2, 1, 2, 1, 1},
      {"combining mark", U"e\u0301x", "e\u0301x", 2, 1, 2, 3, 1, 2, 1, 2},
      {"ASCII", U"abc", "abc", 2, 2, 1, 2, 1, 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(utf8::Encode(c.line));
    f.buf->SetCursor({0, CharCol(c.cursorCol)});
    f.draw();
    EXPECT_EQ(f.screen.Row(0).substr(0, 2 + c.shown.size()), "1 " + c.shown);
    EXPECT_EQ(f.view->CursorScreenPosition().first, 2 + c.cursorX);
    EXPECT_EQ(f.screen.Cursor().x, 2 + c.cursorX);
    // No cell after the text is a stray half.
    for (int x = 2; x < 40; ++x) {
      if (f.screen.RuneAt(x, 0) == term::WideTail) {
        EXPECT_NE(f.screen.RuneAt(x - 1, 0), term::WideTail) << x;
      }
    }
    f.buf->SetCursor({0, CharCol(c.selFrom)});
    f.buf->StartSelection();
    f.buf->SetCursorKeepingSelection({0, CharCol(c.selTo)});
    f.draw();
    for (int x = 0; x < 6; ++x) {
      bool selected = f.screen.StyleAt(2 + x, 0) == f.style("editor.selection");
      EXPECT_EQ(selected, x >= c.selX0 && x < c.selX1) << "display column " << x;
    }
    f.view->HandleMouse({2 + c.clickX, 0, term::Button1, 0});
    f.view->HandleMouse({2 + c.clickX, 0, term::ButtonNone, 0});
    EXPECT_EQ(f.buf->Cursor(), (Position{0, CharCol(c.clickCol)}));
  }
}

// A wide character cut by either edge of the view shows as a blank, and
// the view scrolls by display columns.
TEST(View, WideCharactersAtTheEdgesOfTheView) {
  Fixture f("abcd中文ef");
  f.view->SetBounds({0, 0, 8, 3});  // gutter 2, text 5 columns, scroll bar
  f.buf->SetCursor({0, CharCol(7)});         // before f: display column 9
  f.draw();
  EXPECT_EQ(f.view->Left().value, 5);     // the view starts on the right half of 中
  EXPECT_EQ(f.screen.Row(0).substr(0, 2 + 1 + 3 + 2), "1  文ef");
  EXPECT_EQ(f.screen.RuneAt(2, 0), U' ');
  EXPECT_EQ(f.screen.Cursor().x, 2 + 4);
  f.buf->SetCursor({0, CharCol(0)});
  f.draw();
  EXPECT_EQ(f.view->Left().value, 0);
  // 中 would need columns 4 and 5; column 5 is the scroll bar's.
  EXPECT_EQ(f.screen.Row(0).substr(0, 7), "1 abcd ");
  EXPECT_NE(f.screen.RuneAt(7, 0), term::WideTail);
  f.buf->SetCursor({0, CharCol(4)});  // on 中: the view scrolls so that it is shown whole
  f.draw();
  EXPECT_EQ(f.screen.RuneAt(2 + 4 - f.view->Left().value, 0), U'中');
}

// A view paints every cell of its bounds on each draw, whatever was on the
// screen before: past the last line, after short lines, in the gutter, with
// the text scrolled sideways, and when too small for its scroll bars.
TEST(View, EveryCellOfTheBoundsIsPainted) {
  struct Case {
    const char* name;
    std::string text;
    ui::Rect bounds;
    Position cursor;
    bool numbers;
    int shortRow;  // a row whose line ends well before the right edge, or -1
  };
  const Case cases[] = {
      {"short lines and past the end", "a\n\tb\n", {0, 0, 40, 10}, {0, CharCol(0)}, true, 1},
      {"no line numbers", "abc\nd", {3, 2, 20, 6}, {1, CharCol(1)}, false, 0},
      {"scrolled sideways past a wide character", "abcd中文ef\nxy", {0, 0, 8, 4}, {0, CharCol(7)}, true, -1},
      {"a long line cut at the right edge", std::string(100, 'z') + "\nq", {1, 1, 30, 5}, {0, CharCol(0)}, true, 1},
      {"too small for its scroll bars", "abc", {0, 0, 1, 2}, {0, CharCol(0)}, true, -1},
      {"one row of text", "abc\ndef", {0, 0, 12, 2}, {0, CharCol(0)}, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.text);
    f.view->SetBounds(c.bounds);
    f.view->SetLineNumbers(c.numbers);
    f.buf->SetCursor(c.cursor);
    f.screen.FillRect(0, 0, 40, 10, U'#', term::Style{});
    f.draw();
    for (int y = c.bounds.Y; y < c.bounds.Bottom(); ++y)
      for (int x = c.bounds.X; x < c.bounds.Right(); ++x) EXPECT_NE(f.screen.RuneAt(x, y), U'#') << x << "," << y;
    // Cells after the text take the line's style, not whatever was there.
    if (c.shortRow >= 0) {
      EXPECT_EQ(f.screen.StyleAt(c.bounds.Right() - 2, c.bounds.Y + c.shortRow), f.style("editor.text"));
    }
  }
}

TEST(View, PageMovement) {
  Fixture f(lines(100));
  f.draw();
  f.key(Key::PgDn);
  EXPECT_EQ(f.buf->Cursor().Line, 9);
  EXPECT_EQ(f.view->TopLine(), 9);
  f.key(Key::PgDn, term::ModShift);
  EXPECT_TRUE(f.buf->Selection().has_value());
  f.key(Key::PgUp);
  EXPECT_EQ(f.buf->Cursor().Line, 9);
}

// A paste is inserted exactly as it came: every kind of line break is one,
// nothing is re-indented, a full stop asks for nothing, control characters
// are text, and the whole paste is one undo step apart from typing.
TEST(View, PasteIsOneInsertionAsItCame) {
  struct Case {
    std::string pasted;
    std::string want;
  } cases[] = {
      {"a\nb\n  c", "\tXa\nb\n  c"},
      {"a\r\nb\r\n", "\tXa\nb\n"},
      {"a\rb\r\r", "\tXa\nb\n\n"},
      {"x.y\x1bx\x01\t", "\tXx.y\x1bx\x01\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    Fixture f("\t");
    f.key(Key::End);
    f.type(U"X");
    int changes = f.changes;
    EXPECT_TRUE(f.view->HandlePaste(c.pasted));
    EXPECT_EQ(f.buf->Text(), c.want);
    EXPECT_EQ(f.changes, changes + 1);
    EXPECT_EQ(f.completions, 0);
    EXPECT_EQ(f.buf->UndoDepth(), 3u);  // setting the text, typing X, the paste
    f.view->Undo();
    EXPECT_EQ(f.buf->Text(), "\tX");
  }
  // Over a selection the paste replaces it in one step.
  Fixture sel("one two");
  sel.key(Key::End, term::ModShift);
  sel.view->HandlePaste("2\n");
  EXPECT_EQ(sel.buf->Text(), "2\n");
  EXPECT_EQ(sel.buf->Cursor(), (Position{1, CharCol(0)}));
  EXPECT_EQ(sel.buf->UndoDepth(), 2u);
  sel.view->Undo();
  EXPECT_EQ(sel.buf->Text(), "one two");
}

// marked splits a text with at most one "|" into the text and the cursor's place.
std::pair<std::string, Position> marked(std::string_view s) {
  auto bar = s.find('|');
  if (bar == std::string_view::npos) return {std::string(s), Position{}};
  std::string text = std::string(s.substr(0, bar)) + std::string(s.substr(bar + 1));
  Position p;
  for (std::size_t i = 0; i < bar; ++i) {
    if (s[i] == '\n') {
      ++p.Line;
      p.Col = CharCol(0);
    } else if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      ++p.Col;
    }
  }
  return {text, p};
}

// Coded is a fixture of a file named path, coloured as its language, with
// the text and cursor of a marked text.
struct Coded : Fixture {
  Coded(const char* path, std::string_view text) : Fixture(marked(text).first, path) {
    view->RefreshSyntax();
    buf->SetCursor(marked(text).second);
  }
};

std::string withCursor(const buffer::Buffer& b) {
  std::string out;
  for (int l = 0; l < b.LineCount(); ++l) {
    if (l) out += '\n';
    std::u32string r = b.LineRunes(l);
    if (l == b.Cursor().Line) r.insert(static_cast<std::size_t>(b.Cursor().Col.value), 1, U'|');
    out += utf8::Encode(r);
  }
  return out;
}

TEST(View, ToggleCommentPerLanguage) {
  syntax::RegisterBuiltins();
  jslang::RegisterLanguages();
  struct Case {
    const char* path;
    const char* text;  // "|" is the cursor; lines 0 to selectTo are selected when selectTo >= 0
    int selectTo;
    const char* want;
  };
  const Case cases[] = {
      {"a.js", "  let |x = 1;", -1, "  // let |x = 1;"},
      {"a.js", "  // let |x = 1;", -1, "  let |x = 1;"},
      {"a.js", "  //let |x;", -1, "  let |x;"},
      {"a.ts", "if (a) {\n  b();\n\n}", 3, "// if (a) {\n//   b();\n\n// }"},
      {"a.tsx", "// a\nb", 1, "// // a\n// b"},  // not all commented: every line gets one
      {"a.jsx", "  // a\n\n  // b", 2, "  a\n\n  b"},
      {"a.json", "{\"a\": 1|}", -1, "// {\"a\": 1|}"},
      {"s.sh", "echo |hi", -1, "# echo |hi"},
      {"s.yaml", "  # a: 1|", -1, "  a: 1|"},
      {"c.toml", "a = 1|", -1, "# a = 1|"},
      {"Dockerfile", "RUN x|", -1, "# RUN x|"},
      {"s.css", "  color: red;|", -1, "  /* color: red; */|"},
      {"s.css", "  /* color: red; */", -1, "|  color: red;"},
      {"i.html", "<p>|x</p>\n<b>y</b>", 1, "<!-- <p>x</p> -->\n<!-- <b>y</b> -->"},
      {"r.md", "<!-- # Title -->|", -1, "# Title|"},
      {"a.js", "|", -1, "// |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.text);
    std::string text = marked(c.text).first;
    Coded f(c.path, c.text);
    if (c.selectTo >= 0) {
      f.buf->SetCursor({0, CharCol(0)});
      f.buf->StartSelection();
      f.buf->SetCursorKeepingSelection({c.selectTo, f.buf->LineLen(c.selectTo)});
    }
    std::size_t depth = f.buf->UndoDepth();
    ASSERT_TRUE(f.view->ToggleComment());
    if (c.selectTo >= 0) {
      EXPECT_EQ(f.buf->Text(), c.want);
      // The lines stay selected: the same command takes it back.
      EXPECT_EQ(f.buf->Selection()->Start, (Position{0, CharCol(0)}));
      EXPECT_TRUE(f.view->ToggleComment());
      EXPECT_EQ(f.buf->Text(), text);
      f.view->Undo();
      EXPECT_EQ(f.buf->Text(), c.want);
    } else {
      EXPECT_EQ(withCursor(*f.buf), c.want);
    }
    EXPECT_EQ(f.buf->UndoDepth(), depth + 1);
    f.view->Undo();
    if (c.selectTo < 0) {
      EXPECT_EQ(f.buf->Text(), text);
    }
  }
  // A file without a language has no comment to toggle.
  Fixture plain("text", "notes.txt");
  plain.view->RefreshSyntax();
  EXPECT_FALSE(plain.view->ToggleComment());
  EXPECT_EQ(plain.buf->Text(), "text");
}

TEST(View, IndentationFollowsBrackets) {
  syntax::RegisterBuiltins();
  jslang::RegisterLanguages();
  struct Case {
    const char* path;
    const char* text;   // "|" is the cursor
    std::u32string keys;  // "\n" is Enter
    const char* want;
  };
  const Case cases[] = {
      {"a.js", "function f() {|", U"\n", "function f() {\n\t|"},
      {"a.js", "  if (a) {|", U"\n", "  if (a) {\n    |"},         // the file's unit: two spaces
      {"a.js", "  if (a) {|}", U"\n", "  if (a) {\n    |\n  }"},    // the closer on its own line
      {"a.ts", "    f([|])", U"\n", "    f([\n        |\n    ])"},  // four spaces
      {"a.js", "\tg(|)", U"\n", "\tg(\n\t\t|\n\t)"},
      {"a.js", "  x = 1;|", U"\n", "  x = 1;\n  |"},             // no bracket: the same indentation
      {"a.js", "  a({|", U"\n", "  a({\n    |"},
      {"a.json", "{|}", U"\n", "{\n\t|\n}"},
      {"s.css", "p {|", U"\n", "p {\n\t|"},
      {"s.sh", "f() {|", U"\n", "f() {\n\t|"},
      {"n.md", "- (a|", U"\n", "- (a\n|"},                         // no braces in Markdown
      {"a.js", "  if (a) {\n    b();\n    |", U"}", "  if (a) {\n    b();\n  }|"},
      {"a.js", "f(\n  [\n    1,\n    |", U"]", "f(\n  [\n    1,\n  ]|"},
      {"a.js", "  f(a, (b),\n      |", U")", "  f(a, (b),\n  )|"},  // the unmatched one
      {"a.js", "{\n  a = (1 +\n      2);\n      |", U")", "{\n  a = (1 +\n      2);\n      )|"},  // none open
      {"a.js", "  {\n  |", U"}", "  {\n  }|"},
      {"a.js", "  {\n    x|", U"}", "  {\n    x}|"},               // not the first character
      {"a.js", "  x = {\n  |", U"\n}", "  x = {\n  \n  }|"},
      {"t.toml", "a = [\n    |", U"]", "a = [\n    ]|"},             // no braces in TOML
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.text);
    std::string text = marked(c.text).first;
    Coded f(c.path, c.text);
    std::size_t depth = f.buf->UndoDepth();
    for (char32_t k : c.keys) {
      if (k == U'\n')
        f.key(Key::Enter);
      else
        f.type(std::u32string(1, k));
    }
    EXPECT_EQ(withCursor(*f.buf), c.want);
    // The indentation is part of the key's one step.
    if (c.keys.size() == 1) {
      EXPECT_EQ(f.buf->UndoDepth(), depth + 1);
      f.view->Undo();
      EXPECT_EQ(f.buf->Text(), text);
    }
  }
}

// The view keeps the styles it looked up for a theme; another theme, even
// one put in the same place, is looked up afresh.
TEST(View, DrawsWithTheThemeItIsGiven) {
  jslang::RegisterLanguages();
  Fixture f("const x = 1;\nlet y = 2;", "a.js");
  f.draw();
  auto keyword = [](const theme::Theme& t) { return t.Style("syntax.keyword").Background(t.Style("editor.text").bg); };
  EXPECT_EQ(f.screen.StyleAt(2, 1), keyword(f.theme));
  auto dark = theme::Load("velto-dark", "");
  ASSERT_TRUE(dark.has_value());
  ASSERT_NE(keyword(*dark), keyword(f.theme));
  f.theme = *dark;
  f.draw();
  EXPECT_EQ(f.screen.StyleAt(2, 1), keyword(*dark));
  EXPECT_EQ(f.screen.StyleAt(3, 0).bg, dark->Style("editor.currentline").bg);
}

// Colouring ahead gives up its slice as soon as input waits, after one
// small piece, and goes on through the whole slice otherwise.
TEST(View, ColouringAheadYieldsToWaitingInput) {
  jslang::RegisterLanguages();
  std::string text;
  for (int i = 0; i < 300000; ++i) text += "let x = 1;\n";
  Fixture f(text, "a.js");
  int asked = 0;
  EXPECT_TRUE(f.view->WorkAhead([&asked] { return ++asked > 0; }));
  EXPECT_EQ(asked, 1);
  const int piece = f.view->Highlighter().ScannedTo();
  EXPECT_GT(piece, 0);
  EXPECT_LE(piece, 10000);
  EXPECT_TRUE(f.view->WorkAhead([] { return false; }));
  EXPECT_GE(f.view->Highlighter().ScannedTo(), piece + 90000);
  while (f.view->WorkAhead()) {
  }
  EXPECT_EQ(f.view->Highlighter().ScannedTo(), f.buf->LineCount());
}

}  // namespace
}  // namespace velto::editor
