// Go to file, the jump history, and the pickers' filter line.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/path.h"
#include "core/base/tempdir.h"
#include "core/base/utf8.h"
#include "core/lsp/types.h"
#include "core/term/sim_screen.h"

namespace velto::app {
namespace {

using term::Key;

std::string lines(int n, const std::string& word) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word + std::to_string(i) + "\n";
  return out;
}

struct Project : TestProject {
  Project() : TestProject({{"a.js", lines(40, "a")}, {"b.js", lines(40, "b")}}, ServerProfile(false)) {}
  void run() { RunQueued(*app, screen); }
  editor::View& view() { return *app->ActiveView(); }
  buffer::Position cursor() { return app->ActiveView()->Buffer().Cursor(); }
  std::string file() { return path::Base(app->ActiveView()->Buffer().Path()); }
  void goToLine(int n) {
    screen.InjectKey(Key::CtrlG);
    screen.InjectText(utf8::Decode(std::to_string(n)));
    screen.InjectKey(Key::Enter);
    run();
  }
  void key(Key k, std::uint8_t mods = 0) {
    screen.InjectKey(k, 0, mods);
    run();
  }
};

TEST(Jumps, BackAndForwardAcrossFilesAndThroughEdits) {
  Project p;
  p.app->Documents().Open(p.tmp.Join("a.js"));
  p.view().Buffer().SetCursor({2, CharCol(1)});
  p.goToLine(20);
  EXPECT_EQ(p.cursor(), (buffer::Position{19, CharCol(0)}));
  // Lines put in above both places: each keeps its own text.
  auto& a = p.view().Buffer();
  a.ReplaceRange({0, CharCol(0)}, {0, CharCol(0)}, "new\nnew\nnew\n");
  a.SetCursor({22, CharCol(0)});
  p.key(Key::Left, term::ModAlt);
  EXPECT_EQ(p.cursor(), (buffer::Position{5, CharCol(1)}));
  EXPECT_EQ(a.LineView(p.cursor().Line), "a2");
  p.key(Key::Right, term::ModAlt);
  EXPECT_EQ(p.cursor(), (buffer::Position{22, CharCol(0)}));
  // To another file; that file closed, Back and Forward open it again.
  p.app->Navigation().JumpTo(lsp::PathToURI(p.tmp.Join("b.js")), lsp::Position{.Line = 30, .Character = UTF16Col(0)});
  p.run();
  EXPECT_EQ(p.file(), "b.js");
  p.view().Buffer().SetCursor({33, CharCol(1)});  // moved on since the jump
  p.key(Key::Left, term::ModAlt);
  EXPECT_EQ(p.file(), "a.js");
  EXPECT_EQ(p.cursor(), (buffer::Position{22, CharCol(0)}));
  p.key(Key::Left, term::ModAlt);
  EXPECT_EQ(p.cursor(), (buffer::Position{5, CharCol(1)}));
  p.key(Key::Left, term::ModAlt);
  EXPECT_EQ(p.app->CurrentMessage(), "No earlier place to go back to");
  p.app->Documents().Open(p.tmp.Join("b.js"));
  p.key(Key::CtrlW);
  ASSERT_EQ(p.file(), "a.js");
  p.key(Key::Right, term::ModAlt);
  p.key(Key::Right, term::ModAlt);
  EXPECT_EQ(p.file(), "b.js");
  EXPECT_EQ(p.cursor(), (buffer::Position{33, CharCol(1)}));
  EXPECT_EQ(p.app->Desktop().Count(), 2);
  p.key(Key::Right, term::ModAlt);
  EXPECT_EQ(p.app->CurrentMessage(), "No later place to go forward to");
  // A new jump from the middle of the history forgets what lay ahead.
  p.key(Key::Left, term::ModAlt);
  p.goToLine(1);
  p.key(Key::Right, term::ModAlt);
  EXPECT_EQ(p.app->CurrentMessage(), "No later place to go forward to");
}

TEST(Jumps, NearMovesAreNoJumpsAndTheHistoryIsBounded) {
  Project p;
  p.app->Documents().Open(p.tmp.Join("a.js"));
  p.goToLine(2);  // from line 1: too near to count
  EXPECT_EQ(p.app->Jumps().Size(), 0u);
  for (int i = 0; i < 150; ++i) p.goToLine(i % 2 ? 5 : 35);
  EXPECT_EQ(p.app->Jumps().Size(), Jumps::MaxPlaces);
  // A search that lands more than a screen away is a jump too.
  p.goToLine(1);
  std::size_t before = p.app->Jumps().Size();
  int at = p.app->Jumps().Index();
  p.screen.InjectKey(Key::CtrlF);
  p.screen.InjectText(U"a38");
  p.screen.InjectKey(Key::Enter);
  p.run();
  ASSERT_EQ(p.cursor().Line, 38);
  // Full: the oldest place goes to make room.
  EXPECT_EQ(p.app->Jumps().Size(), before);
  EXPECT_EQ(p.app->Jumps().Index(), at);
  p.key(Key::Left, term::ModAlt);
  EXPECT_EQ(p.cursor().Line, 0);
}

TEST(GoToFile, ListsTheProjectsFilesByRipgrepsRulesAndOpensTheChosenOne) {
  Project p;
  p.write(".gitignore", "build/\n");
  p.write(".ignore", "secret.txt\n");
  p.write("build/out.js", "");
  p.write("secret.txt", "");
  p.write("src/lib/util.js", "u\n");
  p.write("src/utilities/list.js", "");
  p.write(".velto-js/settings.toml", "");
  p.write(".git/HEAD", "");  // a repository: its .gitignore counts
  p.write("we\x1b[2Jird.js", "");
  p.app->Documents().Open(p.tmp.Join("a.js"));
  p.key(Key::CtrlP);
  auto* picker = p.app->GoToFile().Current();
  ASSERT_NE(picker, nullptr);
  EXPECT_FALSE(p.app->GoToFile().Listing());
  auto rows = ListRows(*picker->List());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{".gitignore", ".ignore", ".velto-js/settings.toml", "a.js", "b.js",
                                            "src/lib/util.js", "src/utilities/list.js", "we\\x1b[2Jird.js"}));
  EXPECT_EQ(TopDialogTitle(*p.app), "Go to file (8)");
  // A list that fills as it comes takes the whole room from the start.
  EXPECT_EQ(picker->Dialog()->Bounds(), (ui::Rect{2, 2, 96, 26}));
  p.screen.InjectText(U"utiljs");
  p.run();
  EXPECT_EQ(ListRows(*picker->List()), (std::vector<std::string>{"src/lib/util.js", "src/utilities/list.js"}));
  EXPECT_EQ(TopDialogTitle(*p.app), "Go to file (2 of 8)");
  // The matched characters are marked: u-t-i-l of util, then j-s.
  auto list = picker->List()->Bounds();
  term::Style match = p.app->Theme().Style("list.match");
  std::string marked;
  for (int x = 0; x < 16; ++x)
    if ((p.screen.StyleAt(list.X + x, list.Y).attrs & match.attrs) == match.attrs && match.attrs != 0)
      marked += static_cast<char>(p.screen.RuneAt(list.X + x, list.Y));
  EXPECT_EQ(marked, "utiljs");
  p.key(Key::Down);
  p.key(Key::Enter);
  EXPECT_EQ(p.app->ModalCount(), 0u);
  EXPECT_EQ(p.file(), "list.js");
  // Opening a file is a jump: Back returns.
  p.key(Key::Left, term::ModAlt);
  EXPECT_EQ(p.file(), "a.js");
  // A window already open for the file is raised, not doubled.
  p.key(Key::CtrlP);
  p.screen.InjectText(U"b.js");
  p.key(Key::Enter);
  p.key(Key::CtrlP);
  p.screen.InjectText(U"a.js");
  p.key(Key::Enter);
  EXPECT_EQ(p.file(), "a.js");
  EXPECT_EQ(p.app->Desktop().Count(), 3);
}

TEST(GoToFile, WithoutRipgrepItSaysHowToInstallIt) {
  Project p;
  const char* old = ::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", p.tmp.Path().c_str(), 1);
  p.key(Key::CtrlP);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(p.app->ModalCount(), 0u);
  EXPECT_EQ(p.app->CurrentMessage(), "Go to file needs ripgrep (rg): install it with sudo apt-get install ripgrep");
}

TEST(Picker, TheFilterLineNarrowsAListAndEnterChoosesFromWhatIsLeft) {
  Project p;
  p.app->Documents().Open(p.tmp.Join("a.js"));
  p.app->Documents().Open(p.tmp.Join("b.js"));
  p.app->Documents().NewFile();
  p.screen.InjectRune(U'0', term::ModAlt);
  p.run();
  EXPECT_EQ(TopDialogTitle(*p.app), "Windows (3)");
  auto list = TopDialogList(*p.app);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Selected(), 2);  // the window on top
  p.screen.InjectText(U"aj");
  p.run();
  EXPECT_EQ(ListRows(*list), std::vector<std::string>{"1. a.js"});
  EXPECT_EQ(TopDialogTitle(*p.app), "Windows (1 of 3)");
  p.key(Key::Enter);
  EXPECT_EQ(p.file(), "a.js");
  // As large as the screen allows, for a long list.
  std::vector<std::string> many;
  for (int i = 0; i < 500; ++i) many.push_back("item " + std::to_string(i));
  Picker big("Many", many, 0, p.app->ScreenRect());
  EXPECT_EQ(big.Dialog()->Bounds().H, 30 - 4);
  EXPECT_EQ(big.List()->Bounds().H, 30 - 12);
}

// A list that streams in while a filter is set (go to file while rg
// --files still lists) shows what it would had it come in one piece: the
// same lines in the same order, ties included, and the same choice.
TEST(Picker, AListStreamedInPiecesWithAFilterShowsWhatOneAppendWould) {
  std::vector<std::string> names;
  for (int i = 0; i < 6000; ++i)
    names.push_back((i % 3 ? "src/" : "lib/") + std::string(i % 5 ? "button" : "form") + std::to_string(i % 40) + ".js");
  auto shown = [&](std::size_t piece) {
    Picker p("Go to file", {}, 0, {0, 0, 100, 30}, Picker::Fill::Screen);
    p.Filter()->SetText("btn1");
    for (std::size_t from = 0; from < names.size(); from += piece)
      p.Append({names.begin() + static_cast<std::ptrdiff_t>(from),
                names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), from + piece))});
    p.List()->Select(p.Shown() / 2);
    return std::pair{p.List()->Rows(0, p.Shown()), p.Chosen()};
  };
  auto whole = shown(names.size());
  ASSERT_GT(whole.first.size(), 100u);
  ASSERT_LT(whole.first.size(), names.size());
  for (std::size_t piece : {1u, 13u, 1000u}) EXPECT_EQ(shown(piece), whole) << "pieces of " << piece;
}

// Lists show a file by its path in the project, also when the project or
// the file is reached through a link; a file outside by its whole path.
TEST(Picker, ShownPathIsRelativeToTheProject) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.Join("real/src"));
  std::filesystem::create_directory_symlink(tmp.Join("real"), tmp.Join("link"));
  const Result<std::string> real = tmp.Join("real"), link = tmp.Join("link");
  const Result<std::string> unknown = Fail(NewError("no project"));
  struct Case {
    const Result<std::string>* project;
    std::string path, want;
  } cases[] = {
      {&real, tmp.Join("real/src/a.js"), "src/a.js"},
      {&real, tmp.Join("link/src/a.js"), "src/a.js"},
      {&link, tmp.Join("real/src/a.js"), "src/a.js"},
      {&real, tmp.Join("real"), "."},
      {&real, tmp.Join("other/a.js"), tmp.Join("other/a.js")},
      {&real, "/usr/lib/node_modules/typescript/lib/lib.d.ts", "/usr/lib/node_modules/typescript/lib/lib.d.ts"},
      {&unknown, tmp.Join("real/src/a.js"), tmp.Join("real/src/a.js")},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownPath(*c.project, c.path), c.want) << c.path;
}

}  // namespace
}  // namespace velto::app
