#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/term/sim_screen.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using term::Key;

profile::Profile plainProfile() {
  profile::Profile p;
  p.Name = "Velto JS";
  p.Slug = "velto-js";
  return p;
}

// A project: a .gitignore leaving a folder out, a binary file holding the
// word, and files that the tests replace in.
struct Project : TestProject {
  Project()
      : TestProject({{".gitignore", "ignored/\n"},
                     {"src/a.js", "const foo = 1;\nfoo(foo);\n"},
                     {"src/b.js", "\xEF\xBB\xBFlet x = foo;\r\n\tfoo();\r\n"},  // a BOM and CR LF
                     {"ignored/c.js", "foo\n"},
                     {"bin.dat", std::string("foo\0\x01 foo", 9)}},
                    plainProfile(), 120, 36) {
    ::chmod(tmp.Join("src/b.js").c_str(), 0755);
  }
  // One turn of the loop: the search's results come on their own time.
  void run() { RunOnce(*app, screen); }
  FindInFiles& find() { return app->FindInFiles(); }
  // finish runs the loop until the search has ended and every result is in.
  bool finish() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      run();
      if (find().View() && find().View()->GetProgress().Finished) {
        run();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    auto v = app->FindInFiles().View();
    for (int i = 0; v && i < v->RowCount(); ++i) out.push_back(v->Row(i));
    std::sort(out.begin(), out.end());
    return out;
  }
  int rowOnScreen(std::string_view text) const {
    for (int y = 0; y < screen.Height(); ++y)
      if (screen.Row(y).find(text) != std::string::npos) return y;
    return -1;
  }
};

// Find in files from its dialog: the results fill a window on the desktop,
// grouped by file, with path:line:column and the match marked; ignored
// and binary files are left out unless asked; Enter opens a match and the
// next-result key steps on from the editor.
TEST(FindInFiles, ResultsWindowListsOpensAndSteps) {
  Project p;
  p.screen.InjectKey(Key::CtrlK);
  p.screen.InjectText(U"foo");
  p.screen.InjectKey(Key::Tab);
  p.screen.InjectText(U"*.js");
  p.screen.InjectKey(Key::Enter);
  p.run();
  ASSERT_TRUE(p.finish());
  ASSERT_NE(p.app->Desktop().Active(), nullptr);
  EXPECT_EQ(p.app->Desktop().Active()->Title(), "Find in files");
  EXPECT_EQ(p.rows(), (std::vector<std::string>{
                          "  src/a.js:1:7  const foo = 1;", "  src/a.js:2:1  foo(foo);", "  src/a.js:2:5  foo(foo);",
                          "  src/b.js:1:9  let x = foo;", "  src/b.js:2:2          foo();", "src/a.js (3)", "src/b.js (2)"}));
  EXPECT_NE(p.screen.Text().find("\"foo\": 5 matches in 2 files"), std::string::npos);
  // The match is marked on its row.
  int y = p.rowOnScreen("src/a.js:2:5");
  ASSERT_GE(y, 0);
  int x = static_cast<int>(p.screen.Row(y).find("src/a.js:2:5"));
  ui::Rect frame = p.app->Desktop().Active()->Bounds();
  std::u32string shown;
  for (int c = frame.X; c < frame.Right(); ++c)
    if (p.screen.StyleAt(c, y).attrs & term::AttrReverse) shown += p.screen.RuneAt(c, y);
  EXPECT_EQ(shown, U"foo") << p.screen.Row(y) << " at " << x;

  // Including ignored files adds ignored/c.js, never the binary file.
  p.find().Start({.Text = "foo", .Options = {.MatchCase = true}, .IncludeIgnored = true});
  ASSERT_TRUE(p.finish());
  EXPECT_EQ(p.find().View()->GetProgress().Matches, 6u);
  EXPECT_EQ(p.rowOnScreen("bin.dat"), -1);
  EXPECT_GE(p.rowOnScreen("ignored/c.js:1:1"), 0);

  // Enter on a match opens its file with the match selected.
  auto view = p.find().View();
  std::size_t second = 0;
  while (second < view->HitCount() && !(view->HitAt(second).Path == "src/a.js" && view->HitAt(second).Column == 5))
    ++second;
  ASSERT_LT(second, view->HitCount());
  view->SelectHit(second);
  p.screen.InjectKey(Key::Enter);
  p.run();
  auto ed = p.app->ActiveView();
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->Buffer().Path(), p.tmp.Join("src/a.js"));
  EXPECT_EQ(*ed->Buffer().Selection(), (buffer::Range{{1, CharCol(4)}, {1, CharCol(7)}}));
  // From the editor, the next result is the one listed after it.
  p.screen.InjectKey(Key::CtrlL);
  p.run();
  std::size_t next = (second + 1) % view->HitCount();
  ed = p.app->ActiveView();
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->Buffer().Path(), p.tmp.Join(view->HitAt(next).Path));
  EXPECT_EQ(ed->Buffer().Cursor().Line + 1, view->HitAt(next).Line);
  EXPECT_NE(p.app->CurrentMessage().find("Result " + std::to_string(next + 1) + " of 6"), std::string::npos)
      << p.app->CurrentMessage();
  p.screen.InjectKey(Key::CtrlB);
  p.run();
  EXPECT_EQ(*p.app->ActiveView()->Buffer().Selection(), (buffer::Range{{1, CharCol(4)}, {1, CharCol(7)}}));
}

// A match is marked over the cells it takes on screen, tab stops and
// control pictures counted from its line's start.
TEST(FindInFiles, TheMarkCoversTheMatchAsShown) {
  Project p;
  p.tmp.Write("src/t.js", "\x1b[1mab\tfoo\n");
  p.find().Start({.Text = "b\tf", .Options = {.MatchCase = true}});
  ASSERT_TRUE(p.finish());
  int y = p.rowOnScreen("src/t.js:1:6");
  ASSERT_GE(y, 0) << p.screen.Text();
  ui::Rect frame = p.app->Desktop().Active()->Bounds();
  std::u32string marked;
  for (int c = frame.X; c < frame.Right(); ++c)
    if (p.screen.StyleAt(c, y).attrs & term::AttrReverse) marked += p.screen.RuneAt(c, y);
  EXPECT_EQ(marked, U"b  f") << p.screen.Row(y);
}

// Results stream in while the search runs, and the editor goes on taking
// keys meanwhile; Esc in the results window stops the search.
TEST(FindInFiles, StreamsWhileTheUserTypesAndStops) {
  Project p;
  // In ripgrep's place: one match, then nothing until the test says so,
  // then another, then nothing for good.
  std::string match = R"({"type":"match","data":{"path":{"text":"src/a.js"},"lines":{"text":"foo(foo);\n"},)"
                      R"("line_number":2,"submatches":[{"match":{"text":"foo"},"start":0,"end":3}]}})";
  std::string begin = R"({"type":"begin","data":{"path":{"text":"src/a.js"}}})";
  p.tmp.Write("fake-rg", "#!/bin/sh\nprintf '%s\\n' '" + begin + "' '" + match + "'\nwhile [ ! -e go ]; do sleep 0.01; done\n" +
                             "printf '%s\\n' '" + match + "'\nexec sleep 600\n");
  ::chmod(p.tmp.Join("fake-rg").c_str(), 0755);
  p.find().SetProgram(p.tmp.Join("fake-rg"));
  p.app->Documents().Open(p.tmp.Join("src/a.js"));
  p.find().Start({.Text = "foo"});
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (p.find().View()->HitCount() < 1 && std::chrono::steady_clock::now() < until) {
    p.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(p.find().View()->HitCount(), 1u);
  EXPECT_TRUE(p.find().Running());
  EXPECT_NE(p.screen.Text().find("searching\u2026"), std::string::npos);
  EXPECT_NE(p.screen.Text().find("[ Stop ]"), std::string::npos);
  // The user goes back to the editor and types while it runs.
  p.screen.InjectKey(Key::F6);
  p.screen.InjectText(U"xyz");
  p.run();
  ASSERT_NE(p.app->ActiveView(), nullptr);
  EXPECT_EQ(p.app->ActiveView()->Buffer().Line(0), "xyzconst foo = 1;");
  p.tmp.Write("go", "");
  while (p.find().View()->HitCount() < 2 && std::chrono::steady_clock::now() < until) {
    p.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(p.find().View()->HitCount(), 2u);
  EXPECT_TRUE(p.find().Running());
  p.app->Desktop().Focus(p.find().Window().get());
  p.screen.InjectKey(Key::Esc);
  ASSERT_TRUE(p.finish());
  EXPECT_TRUE(p.find().View()->GetProgress().Stopped);
  EXPECT_NE(p.screen.Text().find("2 matches in 1 file, stopped"), std::string::npos);
}

TEST(FindInFiles, AMissingRipgrepIsSaidWithTheInstallCommand) {
  Project p;
  p.find().SetProgram("velto-no-such-rg");
  p.find().Start({.Text = "foo"});
  p.run();
  EXPECT_EQ(TopDialogTitle(*p.app), "Find in files");
  EXPECT_NE(p.screen.Text().find("sudo apt-get install ripgrep"), std::string::npos) << p.screen.Text();
}

// Replace in files: a file open in the editor gets one undoable edit and is
// left modified; the others are written keeping their BOM, line breaks,
// mode and links; a file changed on disk since the search is skipped and
// named; $1 takes a group of the regular expression.
TEST(FindInFiles, ReplacesInOpenAndUnopenedFilesAndSkipsChangedOnes) {
  Project p;
  fs::create_directories(p.tmp.Join("real"));
  p.tmp.Write("real/d.js", "foo\n");
  fs::create_symlink("../real/d.js", p.tmp.Join("src/d.js"));
  p.tmp.Write("src/e.js", "foo\n");
  p.app->Documents().Open(p.tmp.Join("src/a.js"));
  auto a = p.app->ActiveView();
  p.find().Start({.Text = "(f)o(o)", .Options = {.MatchCase = true, .Regex = true}, .Filter = "src/**"});
  ASSERT_TRUE(p.finish());
  ASSERT_EQ(p.find().View()->GetProgress().Matches, 7u);
  // Changed after the search: skipped.
  p.tmp.Write("src/e.js", "foo changed\n");
  // Asked from the results window: R, the replacement, then the question with the counts.
  p.app->Desktop().Focus(p.find().Window().get());
  p.screen.InjectRune(U'r');
  p.run();
  ASSERT_EQ(TopDialogTitle(*p.app), "Replace in files");
  p.screen.InjectText(U"b$2$1");
  p.screen.InjectKey(Key::Enter);
  p.run();
  EXPECT_NE(p.screen.Text().find("Replace 7 matches in 4 files?"), std::string::npos) << p.screen.Text();
  p.screen.InjectKey(Key::Enter);  // Yes
  p.run();
  std::string said = p.screen.Text();
  EXPECT_NE(said.find("Replaced 6 matches in 3 files."), std::string::npos) << said;
  EXPECT_NE(said.find("src/e.js"), std::string::npos) << said;
  // The open file: changed in its window, one undo step, not saved.
  EXPECT_EQ(a->Buffer().Text(), "const bof = 1;\nbof(bof);\n");
  EXPECT_TRUE(a->Buffer().Modified());
  EXPECT_EQ(p.tmp.Read("src/a.js"), "const foo = 1;\nfoo(foo);\n");
  ASSERT_TRUE(a->Buffer().Undo());
  EXPECT_EQ(a->Buffer().Text(), "const foo = 1;\nfoo(foo);\n");
  // The files not open: rewritten in their own form.
  EXPECT_EQ(p.tmp.Read("src/b.js"), "\xEF\xBB\xBFlet x = bof;\r\n\tbof();\r\n");
  struct stat st;
  ASSERT_EQ(::stat(p.tmp.Join("src/b.js").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(fs::is_symlink(p.tmp.Join("src/d.js")));
  EXPECT_EQ(p.tmp.Read("real/d.js"), "bof\n");
  EXPECT_EQ(p.tmp.Read("src/e.js"), "foo changed\n");
  EXPECT_EQ(p.tmp.Read("ignored/c.js"), "foo\n");
}

// Only the selected file's matches, when asked for with F.
TEST(FindInFiles, ReplacesInTheSelectedFileOnly) {
  Project p;
  p.find().Start({.Text = "foo", .Options = {.MatchCase = true}, .Filter = "src/**"});
  ASSERT_TRUE(p.finish());
  auto v = p.find().View();
  std::size_t inB = 0;
  while (inB < v->HitCount() && v->HitAt(inB).Path != "src/b.js") ++inB;
  ASSERT_LT(inB, v->HitCount());
  v->SelectHit(inB);
  EXPECT_EQ(p.find().ReplaceWith("$1x", true), "Replaced 2 matches in 1 file.");
  EXPECT_EQ(p.tmp.Read("src/b.js"), "\xEF\xBB\xBFlet x = $1x;\r\n\t$1x();\r\n");  // plain text: no groups
  EXPECT_EQ(p.tmp.Read("src/a.js"), "const foo = 1;\nfoo(foo);\n");
}

}  // namespace
}  // namespace velto::app
