#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/filedialog.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/syntax/syntax.h"
#include "core/term/sim_screen.h"
#include "jslang/scanners.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using term::Key;
using term::ModAlt;

profile::Profile filesProfile() {
  profile::Profile p;
  p.Name = "Velto JS";
  p.Slug = "velto-js";
  return p;
}

class Files : public ::testing::Test, protected TestProject {
 protected:
  Files() : TestProject({}, filesProfile(), 100, 30, ProjectDir::Working) {}
  void run() {
    app->Tick();
    app->Layout();
    app->Draw();
    while (auto ev = screen.PollEvent()) {
      app->Handle(*ev);
      if (app->Quitting()) return;
      app->Layout();
      app->Draw();
    }
  }
  std::string path(const std::string& n) const { return tmp.Join(n); }
  std::string read(const std::string& n) const { return tmp.Read(n); }
  std::shared_ptr<ui::Dialog> top() const { return std::dynamic_pointer_cast<ui::Dialog>(app->TopModal()); }
  void type(std::u32string_view s) { screen.InjectText(s); }
  std::string title() const { return app->Desktop().Active() ? app->Desktop().Active()->Title() : ""; }

  std::string dir = tmp.Path();
};

TEST_F(Files, OpenEditSaveAndTitle) {
  write("a.js", "let x = 1;\n");
  app->Documents().Open(path("a.js"));
  run();
  EXPECT_EQ(title(), "a.js");
  type(U"// ");
  run();
  EXPECT_EQ(title(), "a.js *");
  EXPECT_NE(screen.Row(29).find("1:4  LSP: off"), std::string::npos);
  screen.InjectKey(Key::F2);
  run();
  EXPECT_EQ(read("a.js"), "// let x = 1;\n");
  EXPECT_EQ(title(), "a.js");
  EXPECT_NE(screen.Row(29).find("Saved a.js"), std::string::npos);
  // The same file by another form of its path only brings its window forward.
  app->Documents().NewFile();
  fs::create_symlink(dir, path("link"));
  app->Documents().Open(path("./a.js"));
  app->Documents().Open(path("link/a.js"));
  EXPECT_EQ(app->Desktop().Count(), 2);
  EXPECT_EQ(title(), "a.js");
}

// While no key is waiting, the loop colours a big file ahead a slice at a
// time, so a jump to its end finds its colours ready.
TEST_F(Files, IdleLoopColoursAhead) {
  syntax::RegisterBuiltins();
  jslang::RegisterLanguages();
  std::string text;
  for (int i = 0; i < 250000; ++i) text += i % 1000 == 0 ? "/* a\n*/ x = `y`;\n" : "x = 1;\n";
  write("big.js", text);
  app->Documents().Open(path("big.js"));
  run();
  auto v = app->ActiveView();
  ASSERT_TRUE(v && v->Highlighter().Enabled());
  EXPECT_LT(v->Highlighter().ScannedTo(), 1000) << "drawing the top needs only the top";
  ASSERT_TRUE(app->Run().has_value());  // idle until the queue runs dry
  EXPECT_EQ(v->Highlighter().ScannedTo(), v->Buffer().LineCount());
}

TEST_F(Files, CannotOpenShowsAMessage) {
  fs::create_directory(path("sub"));
  app->Documents().Open(path("sub"));
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->Title(), "Cannot open");
  EXPECT_EQ(app->Desktop().Count(), 0);
  app->Documents().Open("/dev/null");
  EXPECT_EQ(app->ModalCount(), 2u);
  EXPECT_EQ(app->Desktop().Count(), 0);
}

// Saving under the name of another file that exists asks first; only Yes
// replaces it.
TEST_F(Files, SaveAsOverAnExistingFileAsksFirst) {
  write("old.js", "old");
  app->Documents().NewFile();
  type(U"new text");
  for (auto answer : {term::KeyEvent{Key::Rune, U'n', ModAlt}, term::KeyEvent{Key::Esc, 0, 0},
                      term::KeyEvent{Key::Enter, 0, 0}}) {
    screen.InjectKey(Key::F2);  // untitled: asks for a name
    run();
    auto d = top();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Title().rfind("Save as \u2014 ", 0), 0u);
    screen.InjectKey(Key::CtrlU);
    for (char c : path("old.js")) screen.InjectRune(static_cast<unsigned char>(c));
    screen.InjectKey(Key::Enter);
    run();
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->Title(), "Save as");
    EXPECT_NE(screen.Text().find("old.js already exists. Replace it?"), std::string::npos);
    EXPECT_EQ(read("old.js"), "old");
    screen.InjectKey(answer.key, answer.ch, answer.mods);
    run();
  }
  EXPECT_EQ(read("old.js"), "new text");
  EXPECT_EQ(title(), "old.js");
  // Its own file again, under another form of its name: no question.
  type(U"!");
  run();
  app->Documents().SaveFileAs();
  run();
  screen.InjectKey(Key::CtrlU);
  for (char c : dir + "/./old.js") screen.InjectRune(static_cast<unsigned char>(c));
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(app->ModalCount(), 0u);
  EXPECT_EQ(read("old.js"), "new text!");
}

TEST_F(Files, CloseWithEachAnswer) {
  write("c.js", "x");
  struct Case {
    term::KeyEvent answer;
    int windows;
    std::string disk;
  } cases[] = {
      {{Key::Esc, 0, 0}, 1, "x"},
      {{Key::Rune, U'n', ModAlt}, 0, "x"},
      {{Key::Enter, 0, 0}, 0, "yx"},
  };
  for (const auto& c : cases) {
    write("c.js", "x");
    app->Documents().Open(path("c.js"));
    type(U"y");
    screen.InjectKey(Key::CtrlW);
    run();
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->Title(), "Close");
    EXPECT_NE(screen.Text().find("c.js has unsaved changes. Save them?"), std::string::npos);
    screen.PostEvent(c.answer);
    run();
    EXPECT_EQ(app->Desktop().Count(), c.windows);
    EXPECT_EQ(read("c.js"), c.disk);
    while (app->Desktop().Count() > 0) app->Desktop().Remove(app->Desktop().Active().get());
  }
}

// Undoing back to the text on disk takes the modified mark away, and with
// it the question on closing; redoing brings both back.
TEST_F(Files, UndoBackToTheSavedTextIsUnmodified) {
  write("route.js", "x");
  app->Documents().Open(path("route.js"));
  type(U"ab");
  run();
  EXPECT_NE(screen.Row(1).find(" route.js * "), std::string::npos);
  screen.InjectKey(Key::CtrlZ);
  run();
  EXPECT_NE(screen.Row(1).find(" route.js "), std::string::npos);
  EXPECT_EQ(screen.Row(1).find("*"), std::string::npos);
  screen.InjectKey(Key::CtrlR);
  screen.InjectKey(Key::CtrlW);
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_NE(screen.Text().find("route.js has unsaved changes. Save them?"), std::string::npos);
  screen.InjectKey(Key::Esc);
  screen.InjectKey(Key::CtrlZ);
  screen.InjectKey(Key::CtrlW);  // nothing to ask about now
  run();
  EXPECT_EQ(top(), nullptr);
  EXPECT_EQ(app->Desktop().Count(), 0);
  EXPECT_EQ(read("route.js"), "x");
}

// Two open files of one name show as much of their directories as tells
// them apart, in their frames and in the window list.
TEST_F(Files, SameNamesAreToldApartByTheirDirectories) {
  for (const char* d : {"router", "lib", "a", "a/x", "b", "b/x"}) fs::create_directory(path(d));
  for (const char* f : {"router/index.js", "lib/index.js", "a/x/util.js", "b/x/util.js"}) write(f, "");
  app->Documents().Open(path("router/index.js"));
  run();
  EXPECT_EQ(title(), "index.js");
  app->Documents().Open(path("lib/index.js"));
  app->Documents().Open(path("a/x/util.js"));
  app->Documents().Open(path("b/x/util.js"));
  run();
  std::vector<std::string> titles;
  for (const auto& w : app->Desktop().Windows()) titles.push_back(w->Title());
  EXPECT_EQ(titles, (std::vector<std::string>{"router/index.js", "lib/index.js", "a/x/util.js", "b/x/util.js"}));
  EXPECT_NE(screen.Row(7).find(" b/x/util.js "), std::string::npos);
  screen.InjectRune(U'0', ModAlt);
  run();
  EXPECT_NE(screen.Text().find("1. router/index.js"), std::string::npos);
  EXPECT_NE(screen.Text().find("2. lib/index.js"), std::string::npos);
  screen.InjectKey(Key::Esc);
  // With one of them closed, the other is plain util.js again.
  screen.InjectKey(Key::CtrlW);
  run();
  EXPECT_EQ(title(), "util.js");
}

TEST_F(Files, CloseUntitledWaitsForTheSave) {
  app->Documents().NewFile();
  type(U"keep me");
  screen.InjectKey(Key::CtrlW);
  screen.InjectKey(Key::Enter);  // Yes: the Save as dialog opens
  screen.InjectKey(Key::Esc);    // ...and is cancelled: the window stays
  run();
  EXPECT_EQ(app->Desktop().Count(), 1);
  EXPECT_EQ(app->ActiveView()->Buffer().Text(), "keep me");
  // A save that fails keeps the window too.
  screen.InjectKey(Key::CtrlW);
  screen.InjectKey(Key::Enter);
  run();
  type(U"/nonexistent-dir/x.js");
  screen.InjectKey(Key::Enter);
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->Title(), "Cannot save");
  EXPECT_EQ(app->Desktop().Count(), 1);
}

TEST_F(Files, QuitAsksAboutEachModifiedBufferInTurn) {
  write("one.js", "1");
  write("two.js", "2");
  app->Documents().Open(path("one.js"));
  type(U"a");
  run();
  app->Documents().Open(path("two.js"));
  type(U"b");
  run();
  screen.InjectRune(U'x', ModAlt);
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->Title(), "Exit");
  EXPECT_NE(screen.Text().find("one.js has unsaved changes"), std::string::npos);  // the lower one first
  screen.InjectRune(U'n', ModAlt);
  run();
  EXPECT_NE(screen.Text().find("two.js has unsaved changes"), std::string::npos);
  screen.InjectKey(Key::Enter);  // save it
  run();
  EXPECT_TRUE(app->Quitting());
  EXPECT_EQ(read("one.js"), "1");
  EXPECT_EQ(read("two.js"), "b2");
}

TEST_F(Files, FileDialogWalksDirectories) {
  fs::create_directories(path("src/lib"));
  write("src/main.js", "");
  write(".hidden", "");
  write("b.txt", "");
  FileDialog fd("Open", path("src/main.js"), {0, 0, 100, 30});
  EXPECT_EQ(fd.Directory(), path("src"));
  EXPECT_EQ(fd.Name()->Text(), "main.js");
  EXPECT_EQ(fd.Entries(), (std::vector<std::string>{"../", "lib/", "main.js"}));
  fd.Dialog()->HandleKey({Key::CtrlU, 0, 0});
  fd.Dialog()->HandleKey({Key::Enter, 0, 0});  // empty name: the selected entry "../" is entered
  EXPECT_EQ(fd.Directory(), dir);
  EXPECT_EQ(fd.Entries(), (std::vector<std::string>{"../", "src/", "b.txt"}));
  for (char32_t c : std::u32string(U"src")) fd.Dialog()->HandleKey({Key::Rune, c, 0});
  fd.Dialog()->HandleKey({Key::Enter, 0, 0});  // a directory name enters it
  EXPECT_EQ(fd.Directory(), path("src"));
  EXPECT_EQ(fd.Dialog()->Result(), 0);
  fd.Dialog()->HandleKey({Key::Tab, 0, 0});  // to the list
  fd.Dialog()->HandleKey({Key::End, 0, 0});
  EXPECT_EQ(fd.Name()->Text(), "main.js");
  fd.Dialog()->HandleKey({Key::Enter, 0, 0});
  EXPECT_EQ(fd.Dialog()->Result(), ui::ResultOK);
  EXPECT_EQ(fd.Path(), path("src/main.js"));
  FileDialog unreadable("Open", "/nonexistent/dir/", {0, 0, 100, 30});
  EXPECT_EQ(unreadable.Entries(), std::vector<std::string>{"../"});
}

TEST_F(Files, FindWrapsAndFoldsCase) {
  write("f.js", "Alpha beta ALPHA\nalpha");
  app->Documents().Open(path("f.js"));
  screen.InjectKey(Key::F7);  // before any search: says how to start one
  run();
  EXPECT_NE(screen.Row(29).find("Nothing to search for yet: Ctrl-F starts a search"), std::string::npos);
  EXPECT_EQ(app->ActiveView()->Buffer().Cursor(), (buffer::Position{0, CharCol(0)}));
  screen.InjectKey(Key::CtrlF);
  type(U"alpha");
  screen.InjectKey(Key::Enter);
  run();
  auto& b = app->ActiveView()->Buffer();
  ASSERT_TRUE(b.Selection().has_value());
  EXPECT_EQ(*b.Selection(), (buffer::Range{{0, CharCol(11)}, {0, CharCol(16)}}));  // one column past the cursor
  screen.InjectKey(Key::F7);
  run();
  EXPECT_EQ(*b.Selection(), (buffer::Range{{1, CharCol(0)}, {1, CharCol(5)}}));
  EXPECT_EQ(screen.Row(29).find("wrapped"), std::string::npos);
  screen.InjectKey(Key::F7);
  run();
  EXPECT_EQ(*b.Selection(), (buffer::Range{{0, CharCol(0)}, {0, CharCol(5)}}));  // wrapped, and says so
  EXPECT_NE(screen.Row(29).find("Search wrapped around to the top"), std::string::npos);
  screen.InjectKey(Key::F7, 0, term::ModShift);
  run();
  EXPECT_EQ(*b.Selection(), (buffer::Range{{1, CharCol(0)}, {1, CharCol(5)}}));  // backwards, wrapped
  EXPECT_NE(screen.Row(29).find("Search wrapped around to the bottom"), std::string::npos);
  screen.InjectKey(Key::CtrlF);
  screen.InjectKey(Key::CtrlU);
  type(U"ALPHA");
  screen.InjectKey(Key::Tab);  // to the check box: Space ticks it, Alt-O presses OK
  screen.InjectRune(U' ');
  screen.InjectRune(U'o', ModAlt);
  run();
  EXPECT_EQ(*b.Selection(), (buffer::Range{{0, CharCol(11)}, {0, CharCol(16)}}));
  screen.InjectKey(Key::CtrlF);
  screen.InjectKey(Key::CtrlU);
  type(U"zz\"q");
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_NE(screen.Row(29).find("\"zz\\\"q\" not found"), std::string::npos);
}

// Replace: "Replace next" shows a match before it replaces it, then shows
// the next; "Replace all" replaces the rest as one undo step and says how
// many; a regular expression's groups go into the replacement.
TEST_F(Files, ReplaceNextShowsFirstAndReplaceAllIsOneUndoStep) {
  write("r.js", "let a1 = A22;\nb a3 xa4\n");
  app->Documents().Open(path("r.js"));
  auto& b = app->ActiveView()->Buffer();
  screen.InjectKey(Key::CtrlE);
  type(U"\\ba(\\d+)");
  screen.InjectKey(Key::Tab);
  type(U"b$1");
  for (int i = 0; i < 3; ++i) screen.InjectKey(Key::Tab);  // past Case sensitive and Whole words
  screen.InjectRune(U' ');                                 // Regular expression
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->Title(), "Replace");
  screen.InjectRune(U'n', ModAlt);  // shows the first match, replaces nothing yet
  run();
  EXPECT_EQ(b.Text(), "let a1 = A22;\nb a3 xa4\n");
  ASSERT_TRUE(b.Selection().has_value());
  EXPECT_EQ(*b.Selection(), (buffer::Range{{0, CharCol(4)}, {0, CharCol(6)}}));
  screen.InjectRune(U'n', ModAlt);  // replaces it and shows the next (case folded)
  run();
  EXPECT_EQ(b.Text(), "let b1 = A22;\nb a3 xa4\n");
  EXPECT_EQ(*b.Selection(), (buffer::Range{{0, CharCol(9)}, {0, CharCol(12)}}));
  EXPECT_NE(title().find("*"), std::string::npos) << title();  // shown as modified
  screen.InjectRune(U'a', ModAlt);
  run();
  EXPECT_EQ(top(), nullptr);
  EXPECT_EQ(b.Text(), "let b1 = b22;\nb b3 xa4\n");  // xa4 is not at a word's start
  EXPECT_NE(screen.Row(29).find("Replaced 2 occurrences"), std::string::npos) << screen.Row(29);
  screen.InjectKey(Key::CtrlZ);
  run();
  EXPECT_EQ(b.Text(), "let b1 = A22;\nb a3 xa4\n");
  screen.InjectKey(Key::CtrlZ);
  run();
  EXPECT_EQ(b.Text(), "let a1 = A22;\nb a3 xa4\n");
  // The dialog comes back with the last search, its options and its replacement.
  screen.InjectKey(Key::CtrlE);
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<ui::InputLine>(top()->Controls()[1])->Text(), "\\ba(\\d+)");
  EXPECT_EQ(std::dynamic_pointer_cast<ui::InputLine>(top()->Controls()[3])->Text(), "b$1");
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::CheckBox>(top()->Controls()[6])->Checked());
  screen.InjectKey(Key::Esc);
  run();
  // Find next keeps the options: a bad expression says why.
  screen.InjectKey(Key::CtrlF);
  screen.InjectKey(Key::CtrlU);
  type(U"(a");
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_NE(screen.Row(29).find("Not a regular expression: missing closing parenthesis"), std::string::npos)
      << screen.Row(29);
}

// A pattern that would backtrack for ever over a big file is stopped with a
// message; the editor goes on.
TEST_F(Files, RunawayPatternIsStopped) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::string(50, 'a') + "b\n";
  write("big.txt", text);
  app->Documents().Open(path("big.txt"));
  screen.InjectKey(Key::CtrlF);
  type(U"(a+)+$");
  for (int i = 0; i < 3; ++i) screen.InjectKey(Key::Tab);
  screen.InjectRune(U' ');
  screen.InjectRune(U'o', ModAlt);
  run();
  EXPECT_NE(screen.Row(29).find("too many steps"), std::string::npos) << screen.Row(29);
  EXPECT_EQ(app->ActiveView()->Buffer().Cursor(), (buffer::Position{0, CharCol(0)}));
  type(U"x");
  run();
  EXPECT_EQ(app->ActiveView()->Buffer().Line(0).substr(0, 2), "xa");
}

int count(const std::string& text, std::string_view what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The Find dialog: one focus mark at a time, the terminal cursor only in
// the input line, Space ticks the check box and Enter on it presses OK;
// opened again, the last search is selected and typing replaces it.
TEST_F(Files, FindDialogFocusCursorAndKeys) {
  write("f.js", "Alpha alpha Alpha");
  app->Documents().Open(path("f.js"));
  screen.InjectKey(Key::CtrlF);
  type(U"alpha");
  run();
  ASSERT_NE(top(), nullptr);
  ui::Rect r = top()->Bounds();
  EXPECT_TRUE(screen.Cursor().visible);
  EXPECT_EQ(screen.Cursor().y, r.Y + 3);
  EXPECT_EQ(screen.Cursor().x, r.X + 3 + 5);
  EXPECT_EQ(count(screen.Row(r.Y + 9), "\u25ba"), 1);  // the default button's
  EXPECT_EQ(screen.RuneAt(r.X + 22, r.Y + 9), U'\u25ba');
  screen.InjectKey(Key::Tab);  // to the check box
  run();
  EXPECT_FALSE(screen.Cursor().visible);
  screen.InjectRune(U' ');
  for (int i = 0; i < 4; ++i) screen.InjectKey(Key::Tab);  // past the other boxes and OK, to Cancel: its mark only
  run();
  EXPECT_FALSE(screen.Cursor().visible);
  EXPECT_EQ(count(screen.Row(r.Y + 9), "\u25ba"), 1);
  EXPECT_EQ(screen.RuneAt(r.X + 32, r.Y + 9), U'\u25ba');
  EXPECT_NE(screen.Row(r.Y + 5).find("[\u00d7] Case sensitive"), std::string::npos);
  for (int i = 0; i < 4; ++i) screen.InjectKey(Key::Backtab);
  screen.InjectKey(Key::Enter);  // on the check box: OK, and the box stays ticked
  run();
  EXPECT_EQ(top(), nullptr);
  auto& b = app->ActiveView()->Buffer();
  ASSERT_TRUE(b.Selection().has_value());
  EXPECT_EQ(*b.Selection(), (buffer::Range{{0, CharCol(6)}, {0, CharCol(11)}}));
  screen.InjectKey(Key::CtrlF);
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(screen.StyleAt(r.X + 3, r.Y + 3), app->Theme().Style("input.selection"));
  type(U"Alpha");  // replaces "alpha"
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(*b.Selection(), (buffer::Range{{0, CharCol(12)}, {0, CharCol(17)}}));
}

// A name already in the Save as or Open dialog is replaced by typing, or
// kept for editing after End.
TEST_F(Files, FileDialogNameIsReplacedByTyping) {
  write("a.js", "a");
  app->Documents().Open(path("a.js"));
  screen.InjectKey(Key::F3);
  type(U"b.js");
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(app->ActiveView()->Buffer().Path(), path("b.js"));
  app->Documents().Open(path("a.js"));
  screen.InjectKey(Key::F3);
  screen.InjectKey(Key::End);
  type(U"on");
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(app->ActiveView()->Buffer().Path(), path("a.json"));
}

// The Open dialog's list takes the rows the screen has, and a typed letter
// moves to the next entry that starts with it.
TEST_F(Files, OpenDialogListFitsTheScreenAndJumpsToTypedLetters) {
  for (auto [rows, list] : {std::pair{45, 30}, std::pair{25, 10}, std::pair{20, 9}}) {
    auto fd = NewFileDialog("Open", "", {0, 0, 100, rows});
    EXPECT_EQ(fd->List()->Bounds().H, list) << rows;
    EXPECT_EQ(fd->Dialog()->Controls().back()->Bounds().Y, fd->List()->Bounds().Bottom() + 1);  // the buttons
  }
  fs::create_directory(path("build"));
  for (const char* n : {"alpha.js", "beta.js", "Bravo.js"}) write(n, n);
  app->Documents().Open(path("alpha.js"));
  screen.InjectKey(Key::F3);
  screen.InjectKey(Key::Tab);  // to the list
  run();
  ASSERT_NE(top(), nullptr);
  auto name = std::dynamic_pointer_cast<ui::InputLine>(top()->Controls()[1]);
  ASSERT_NE(name, nullptr);
  EXPECT_GE(top()->Bounds().H, 24);
  // The entries: ../, build/, Bravo.js, alpha.js, beta.js.
  std::vector<std::string> seen;
  for (char32_t c : {U'b', U'b', U'B', U'b', U'a', U'z'}) {
    screen.InjectRune(c);
    run();
    seen.push_back(name->Text());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"build", "Bravo.js", "beta.js", "build", "alpha.js", "alpha.js"}));
  screen.InjectRune(U'b');  // from alpha.js on: beta.js
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(app->ActiveView()->Buffer().Path(), path("beta.js"));
}

TEST_F(Files, GoToLine) {
  write("g.js", "a\nb\nc");
  app->Documents().Open(path("g.js"));
  for (std::u32string bad : {U"0", U"-3", U"abc", U""}) {
    screen.InjectKey(Key::CtrlG);
    type(bad);
    screen.InjectKey(Key::Enter);
    run();
    EXPECT_NE(screen.Row(29).find("Not a line number"), std::string::npos);
  }
  screen.InjectKey(Key::CtrlG);
  type(U" 10000 ");
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(app->ActiveView()->Buffer().Cursor(), (buffer::Position{2, CharCol(1)}));
}

TEST_F(Files, SavingInvalidUTF8AsksFirst) {
  write("latin1.txt", "caf\xe9");
  app->Documents().Open(path("latin1.txt"));
  type(U"!");
  screen.InjectKey(Key::F2);
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->Title(), "Save");
  screen.InjectRune(U'n', ModAlt);
  run();
  EXPECT_EQ(read("latin1.txt"), "caf\xe9");
  screen.InjectKey(Key::F2);
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(read("latin1.txt"), "!caf\xef\xbf\xbd");
}

// paste frames text as a terminal sends a bracketed paste.
std::string paste(std::string_view text) { return "\x1b[200~" + std::string(text) + "\x1b[201~"; }

// Pasted bytes reach the application through the real input decoder, and
// whatever keys they spell, they are only ever text in the buffer: no quit,
// no save, no menu, no select-all, no dialog answered.
TEST_F(Files, PastedTextRunsNoCommands) {
  struct Case {
    std::string name, pasted;
  } cases[] = {
      {"Alt-X, Alt-N", "\x1bx\x1bn"},
      {"Ctrl-A, X, F2", "\x01X\x1bOQ"},
      {"F10, F3, Ctrl-W, Ctrl-Z", "\x1b[21~\x1bOR\x17\x1a"},
      {"Alt-F, Enter", "\x1b" "f\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    write("a.js", "let a;\n");
    app->Documents().Open(path("a.js"));
    type(U"// ");  // unsaved work that quitting would throw away
    screen.InjectInput(paste(c.pasted));
    run();
    EXPECT_FALSE(app->Quitting());
    EXPECT_EQ(app->ModalCount(), 0u);
    EXPECT_EQ(app->MenuBar().OpenIndex(), -1);
    std::string want = c.pasted;
    std::replace(want.begin(), want.end(), '\r', '\n');
    EXPECT_EQ(app->ActiveView()->Buffer().Text(), "// " + want + "let a;\n");
    EXPECT_EQ(read("a.js"), "let a;\n");
    EXPECT_EQ(app->Desktop().Count(), 1);
  }
}

// A paste goes in as it came, as one step: LF, CR and CR LF are line breaks,
// nothing is indented, and one undo takes it all back.
TEST_F(Files, PasteInsertsItsLinesAsTheyCame) {
  write("a.js", "\tx = 1;\n");
  app->Documents().Open(path("a.js"));
  screen.InjectKey(Key::End);
  screen.InjectKey(Key::Enter);  // typed: indented like the line above
  screen.InjectInput(paste("a();\nb();\r\n  c();\rd();"));
  run();
  const auto& b = app->ActiveView()->Buffer();
  EXPECT_EQ(b.Text(), "\tx = 1;\n\ta();\nb();\n  c();\nd();\n");
  EXPECT_EQ(b.Cursor(), (buffer::Position{4, CharCol(4)}));
  screen.InjectKey(Key::CtrlZ);
  run();
  EXPECT_EQ(b.Text(), "\tx = 1;\n\t\n");
}

// A second start marker inside a paste is text; a paste whose end marker
// never comes ends after the quiet time, and keys are keys again.
TEST_F(Files, PasteFraming) {
  write("a.js", "");
  app->Documents().Open(path("a.js"));
  screen.InjectInput("\x1b[200~A\x1b[200~B\x1b[201~");
  run();
  const auto& b = app->ActiveView()->Buffer();
  EXPECT_EQ(b.Text(), "A\x1b[200~B");
  screen.InjectInput("\x1b[200~C\x1bOQ");
  run();
  EXPECT_EQ(b.Text(), "A\x1b[200~B");  // still coming
  screen.InputQuiet();
  run();
  EXPECT_EQ(b.Text(), "A\x1b[200~BC\x1bOQ");
  screen.InjectInput("\x1bOQ");  // F2, a key again
  run();
  EXPECT_EQ(read("a.js"), "A\x1b[200~BC\x1bOQ");
}

}  // namespace
}  // namespace velto::app
