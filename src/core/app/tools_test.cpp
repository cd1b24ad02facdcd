#include "core/app/tools.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/syntax/syntax.h"
#include "core/term/sim_screen.h"
#include "jslang/profile.h"
#include "jslang/scanners.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using term::Key;
using term::ModAlt;

// A project of its own, with the application on a simulated screen.
class ToolsApp : public ::testing::Test {
 protected:
  void SetUp() override {
    syntax::RegisterBuiltins();
    jslang::RegisterLanguages();
    app = std::make_unique<App>(screen, "velto-classic", jslang::Profile(), dir.Path());
    run();
  }
  void run() { RunQueued(*app, screen); }
  // runUntil runs the loop until done holds (tools run on their own threads).
  bool runUntil(const std::function<bool()>& done) { return RunQueuedUntil(*app, screen, done, 30s); }
  void writeTools(const std::string& text) {
    fs::create_directories(dir.Join(".velto-js"));
    dir.Write(".velto-js/tools.toml", text);
  }
  std::vector<std::string> bar() {
    std::vector<std::string> out;
    for (const auto& m : app->MenuBar().Menus()) out.push_back(m.Label);
    return out;
  }
  // items opens the menu labelled label as the bar would and lists its
  // items ("-" for a separator, "(label)" for a disabled one).
  std::vector<std::string> items(const std::string& label) {
    for (auto m : app->MenuBar().Menus()) {
      if (m.Label != label) continue;
      if (m.OnOpen) m.OnOpen(m);
      std::vector<std::string> out;
      for (const auto& it : m.Items) out.push_back(it.Separator ? "-" : it.enabled() ? it.Label : "(" + it.Label + ")");
      return out;
    }
    return {"no menu " + label};
  }
  void choose(const std::string& menu, const std::string& item) {
    for (auto m : app->MenuBar().Menus()) {
      if (m.Label != menu) continue;
      if (m.OnOpen) m.OnOpen(m);
      for (const auto& it : m.Items) {
        if (it.Label == item && it.enabled()) {
          it.Action();
          run();
          return;
        }
      }
    }
    ADD_FAILURE() << "no item " << item << " in " << menu;
  }
  bool finished() {
    auto* r = app->Tools().Running();
    return r && r->Done().Finished && app->Tools().OutputDialog()->Title().find(" \u2014 running") == std::string::npos;
  }
  std::string title() { return app->Tools().OutputDialog() ? app->Tools().OutputDialog()->Title() : ""; }
  std::vector<std::string> output() {
    auto list = app->Tools().OutputList();
    return list->Rows(0, list->Count());
  }
  TempDir dir;
  term::SimScreen screen{100, 30};
  std::unique_ptr<App> app;
};

}  // namespace

// dialogText is the text of the labels of the top dialog, one per line.
std::string dialogText(App& app) {
  auto d = std::dynamic_pointer_cast<ui::Dialog>(app.TopModal());
  if (!d) return "(no dialog)";
  std::string out;
  for (const auto& c : d->Controls()) {
    if (auto l = std::dynamic_pointer_cast<ui::Label>(c)) out += (out.empty() ? "" : "\n") + l->Text();
  }
  return out;
}

namespace {

const std::vector<std::string> kFixed = {"~F~ile",    "~E~dit",    "~S~earch", "~R~un",   "~C~ode",       "~O~ptions",
                                         "~W~indow",  "S~n~ippets", "~A~gent", "~J~avaScript"};

std::vector<std::string> withFixed(std::vector<std::string> extra) {
  std::vector<std::string> out = kFixed;
  out.insert(out.end(), extra.begin(), extra.end());
  out.push_back("~H~elp");
  return out;
}

TEST(HotKeys, FreeLetters) {
  struct Case {
    std::string name;
    std::set<char32_t> taken;
    std::string want;
  } cases[] = {
      {"Tools", {U'f', U'e'}, "~T~ools"},
      {"Tools", {U't', U'o'}, "Too~l~s"},  // t and o are taken: the first free letter from the left
      {"Tools", {U't', U'o', U'l'}, "Tool~s~"},
      {"Tools", {U't', U'o', U'l', U's'}, "Tools"},
      {"~X~tra", {}, "~X~tra"},
      {"~X~tra", {U'x'}, "X~t~ra"},
      {"a1 b", {U'a'}, "a1 ~b~"},
      {"123", {}, "123"},
      {"Über", {}, "~Ü~ber"},
      {"über", {U'ü'}, "ü~b~er"},
      {"Tt", {U't'}, "Tt"},
  };
  for (auto& c : cases) {
    std::set<char32_t> taken = c.taken;
    EXPECT_EQ(HotKeyLabel(c.name, taken), c.want) << c.name;
  }
  // A letter given out is taken for the next menu.
  std::set<char32_t> taken;
  EXPECT_EQ(HotKeyLabel("Deploy", taken), "~D~eploy");
  EXPECT_EQ(HotKeyLabel("Debug", taken), "D~e~bug");
}

TEST_F(ToolsApp, MenusFollowTheToolsFile) {
  EXPECT_EQ(bar(), withFixed({}));
  EXPECT_EQ(items("~J~avaScript"), (std::vector<std::string>{"~C~reate tools file", "(~O~pen tools file)"}));

  writeTools(R"([[tool]]
name = "~A~ll"
command = "true"
[[tool]]
name = "~B~uild"
command = "true"
menu = "Tools"
[[tool]]
name = "~C~heck"
command = "true"
menu = "Tasks"
[[tool]]
name = "~D~eploy"
command = "true"
menu = "Tools"
)");
  run();
  // T is free for Tools; Tasks then gets its first free letter (a and s are taken).
  EXPECT_EQ(bar(), withFixed({"~T~ools", "Tas~k~s"}));
  EXPECT_EQ(items("~J~avaScript"),
            (std::vector<std::string>{"~A~ll", "-", "(~C~reate tools file)", "~O~pen tools file"}));
  EXPECT_EQ(items("~T~ools"), (std::vector<std::string>{"~B~uild", "~D~eploy"}));
  EXPECT_EQ(items("Tas~k~s"), (std::vector<std::string>{"~C~heck"}));

  // Every tool in another menu: the product's menu has no separator.
  writeTools("[[tool]]\nname = \"x\"\ncommand = \"true\"\nmenu = \"Tools\"\n");
  run();
  EXPECT_EQ(bar(), withFixed({"~T~ools"}));
  EXPECT_EQ(items("~J~avaScript"), (std::vector<std::string>{"(~C~reate tools file)", "~O~pen tools file"}));

  // A broken file: no extra menus, and the tools menu still opens.
  for (const char* broken : {"[[tool]\n", "[[tool]]\nname = 3\n", "[[tool]]\nname = \"a\"\ncommand = \"x\"\noutput = \"web\"\n",
                             "[[tool]]\nname = \"a\"\ncommand = \"x {{y\"\n"}) {
    writeTools(broken);
    run();
    EXPECT_EQ(bar(), withFixed({})) << broken;
    EXPECT_EQ(items("~J~avaScript"),
              (std::vector<std::string>{"(Cannot read tools)", "-", "(~C~reate tools file)", "~O~pen tools file"}));
  }
  fs::remove(dir.Join(".velto-js/tools.toml"));
  run();
  EXPECT_EQ(items("~J~avaScript"), (std::vector<std::string>{"~C~reate tools file", "(~O~pen tools file)"}));
}

// A tools menu never takes a letter whose Alt key runs something else:
// Alt-X still quits, Alt with a digit still picks a window.
TEST_F(ToolsApp, ToolMenusLeaveTheAltKeysOfCommands) {
  writeTools(R"([[tool]]
name = "a"
command = "true"
menu = "Extra"
[[tool]]
name = "b"
command = "true"
menu = "~0~ Zero"
[[tool]]
name = "c"
command = "true"
menu = "~5~ Five"
)");
  run();
  EXPECT_EQ(bar(), withFixed({"Ex~t~ra", "0 ~Z~ero", "5 F~i~ve"}));
}

// The bar is rebuilt on the loop's tick when the tools file changes: a menu
// opened in the same turn stays open, and an open tools menu shows the
// file's new tools.
TEST_F(ToolsApp, ARebuiltBarKeepsTheOpenMenu) {
  writeTools("[[tool]]\nname = \"~B~uild\"\ncommand = \"true\"\nmenu = \"Tasks\"\n");
  screen.InjectKey(Key::F10);
  run();
  EXPECT_EQ(bar(), withFixed({"~T~asks"}));
  EXPECT_TRUE(app->MenuBar().Open());
  EXPECT_EQ(app->MenuBar().OpenIndex(), 0);
  app->MenuBar().Close();

  screen.InjectKey(Key::Rune, U't', ModAlt);
  run();
  ASSERT_TRUE(app->MenuBar().Open());
  ASSERT_EQ(app->MenuBar().Menus()[static_cast<std::size_t>(app->MenuBar().OpenIndex())].Label, "~T~asks");
  writeTools("[[tool]]\nname = \"~B~uild\"\ncommand = \"true\"\nmenu = \"Tasks\"\n"
             "[[tool]]\nname = \"~D~eploy\"\ncommand = \"true\"\nmenu = \"Tasks\"\n");
  run();
  ASSERT_TRUE(app->MenuBar().Open());
  const auto& open = app->MenuBar().Menus()[static_cast<std::size_t>(app->MenuBar().OpenIndex())];
  EXPECT_EQ(open.Label, "~T~asks");
  ASSERT_EQ(open.Items.size(), 2u);
  EXPECT_EQ(open.Items[1].Label, "~D~eploy");
}

TEST_F(ToolsApp, ParametersAreAskedForAndRemembered) {
  writeTools(R"([[tool]]
name = "~G~reet"
command = '''printf '[%s]\n' {{who}} {{flags...}} {{who}}'''
)");
  run();
  choose("~J~avaScript", "~G~reet");
  auto d = std::dynamic_pointer_cast<ui::Dialog>(app->TopModal());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Title(), "Greet");
  EXPECT_NE(screen.Text().find("who:"), std::string::npos);
  EXPECT_NE(screen.Text().find("flags:"), std::string::npos);
  screen.InjectText(U"a b");
  screen.InjectKey(Key::Tab);
  screen.InjectText(U"-x  -y");
  screen.InjectKey(Key::Enter);
  run();
  ASSERT_TRUE(runUntil([&] { return finished(); }));
  EXPECT_EQ(output(), (std::vector<std::string>{"[a b]", "[-x]", "[-y]", "[a b]"}));
  EXPECT_EQ(title(), "printf '[%s]\\n' 'a b' -x  -y 'a b' \u2014 ok");
  screen.InjectKey(Key::Esc);
  run();
  EXPECT_FALSE(app->Tools().OutputDialog());
  EXPECT_EQ(app->ModalCount(), 0u);

  // The second time the dialog holds the values typed the first time.
  choose("~J~avaScript", "~G~reet");
  d = std::dynamic_pointer_cast<ui::Dialog>(app->TopModal());
  ASSERT_TRUE(d);
  auto first = std::dynamic_pointer_cast<ui::InputLine>(d->Controls()[1]);
  auto second = std::dynamic_pointer_cast<ui::InputLine>(d->Controls()[3]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Text(), "a b");
  EXPECT_EQ(second->Text(), "-x  -y");
  // Cancel runs nothing.
  screen.InjectKey(Key::Esc);
  run();
  EXPECT_EQ(app->ModalCount(), 0u);
  EXPECT_FALSE(app->Tools().Running());
}

TEST_F(ToolsApp, TooManyValuesForTheScreen) {
  writeTools("[[tool]]\nname = \"~M~any\"\ncommand = \"echo {{a}} {{b}} {{c}}\"\n");
  screen.SetSize(100, 11);
  run();
  choose("~J~avaScript", "~M~any");
  EXPECT_EQ(dialogText(*app),
            "Many asks for 3 values, and only 2 fit on a screen this tall.\n\n"
            "Make the terminal taller, or split the command into two tools.");
  EXPECT_FALSE(app->Tools().Running());
}

TEST_F(ToolsApp, OutputTitlesAndExitCodes) {
  struct Case {
    std::string command, title;
    std::vector<std::string> lines;
  } cases[] = {
      {"true", "true \u2014 ok", {"(no output)"}},
      {"echo x; exit 3", "echo x; exit 3 \u2014 exit 3", {"x"}},
      {"seq 1 10005", "seq 1 10005 \u2014 ok", {}},
      {"no-such-velto-command", "no-such-velto-command \u2014 exit 127", {}},
  };
  for (const auto& c : cases) {
    writeTools("[[tool]]\nname = \"T\"\ncommand = \"" + c.command + "\"\n");
    run();
    choose("~J~avaScript", "T");
    ASSERT_TRUE(runUntil([&] { return finished(); })) << c.command;
    EXPECT_EQ(title(), c.title);
    auto out = output();
    if (!c.lines.empty()) {
      EXPECT_EQ(out, c.lines);
    }
    if (c.command.starts_with("seq")) {
      ASSERT_EQ(out.size(), 10001u);
      EXPECT_EQ(out.front(), "\u2026 5 earlier lines dropped \u2026");
      EXPECT_EQ(out[1], "6");
      EXPECT_EQ(out.back(), "10005");
      EXPECT_EQ(app->Tools().OutputList()->Selected(), 10000);
    }
    if (c.command.starts_with("no-such")) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_NE(out[0].find("not found"), std::string::npos);
    }
    // The run has ended: Enter presses the marked Close, whatever line of
    // the output list is selected.
    screen.InjectKey(Key::Enter);
    run();
    EXPECT_FALSE(app->Tools().OutputDialog()) << c.command;
    EXPECT_EQ(app->ModalCount(), 0u) << c.command;
  }
}

TEST_F(ToolsApp, ReadingUpKeepsThePlaceFollowingTheEndFollows) {
  writeTools("[[tool]]\nname = \"T\"\ncommand = \"seq 1 100; sleep 1; seq 101 200\"\n");
  run();
  choose("~J~avaScript", "T");
  ASSERT_TRUE(runUntil([&] { return output().size() == 100; }));
  auto list = app->Tools().OutputList();
  EXPECT_EQ(list->Selected(), 99);  // following the end
  EXPECT_EQ(title(), "seq 1 100; sleep 1; seq 101 200 \u2014 running, Esc stops it");
  for (int i = 0; i < 3; ++i) screen.InjectKey(Key::Up);
  run();
  EXPECT_EQ(list->Selected(), 96);
  ASSERT_TRUE(runUntil([&] { return finished(); }));
  EXPECT_EQ(output().size(), 200u);
  EXPECT_EQ(list->Selected(), 96);  // left where the reader put it
  screen.InjectKey(Key::End);
  run();
  EXPECT_EQ(list->Selected(), 199);
  // The pop-up draws the rows in view, taken from the run: its 18 rows end
  // with the last line.
  std::string shown = screen.Text();
  EXPECT_NE(shown.find(" 200 "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" 183 "), std::string::npos) << shown;
  EXPECT_EQ(shown.find(" 182 "), std::string::npos) << shown;
}

// gone: the process has been killed (and is at most a zombie).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(stat, s);
  return !stat || s.find(") Z ") != std::string::npos;
}

TEST_F(ToolsApp, EscStopsARunningCommandAndKeepsItsOutput) {
  writeTools("[[tool]]\nname = \"T\"\ncommand = \"sleep 300 & echo $!; wait\"\n");
  run();
  choose("~J~avaScript", "T");
  ASSERT_TRUE(runUntil([&] { return output().size() == 1; }));
  pid_t pid = std::stoi(output()[0]);
  // Esc stops the command and keeps what it printed on screen.
  screen.InjectKey(Key::Esc);
  run();
  ASSERT_TRUE(runUntil([&] { return finished(); }));
  EXPECT_EQ(title(), "sleep 300 & echo $!; wait \u2014 stopped");
  EXPECT_EQ(output(), (std::vector<std::string>{std::to_string(pid)}));
  EXPECT_TRUE(runUntil([pid] { return gone(pid); }));
  // Then Esc, as Enter, closes it.
  screen.InjectKey(Key::Esc);
  run();
  EXPECT_FALSE(app->Tools().Running());
  EXPECT_EQ(app->ModalCount(), 0u);
}

TEST_F(ToolsApp, ClosingTheOutputOfARunningCommandKillsItsGroup) {
  writeTools("[[tool]]\nname = \"T\"\ncommand = \"sleep 300 & echo $!; wait\"\n");
  run();
  choose("~J~avaScript", "T");
  ASSERT_TRUE(runUntil([&] { return output().size() == 1; }));
  pid_t pid = std::stoi(output()[0]);
  screen.InjectRune(U'c', ModAlt);  // the Close button
  run();
  EXPECT_FALSE(app->Tools().Running());
  EXPECT_TRUE(runUntil([pid] { return gone(pid); }));
}

TEST_F(ToolsApp, EditorOutputOpensWhenTheDialogCloses) {
  writeTools("[[tool]]\nname = \"T\"\ncommand = \"printf 'one\\\\ntwo\\\\n'\"\noutput = \"editor\"\n");
  run();
  choose("~J~avaScript", "T");
  ASSERT_TRUE(runUntil([&] { return finished(); }));
  EXPECT_EQ(app->Desktop().Windows().size(), 0u);
  screen.InjectKey(Key::Esc);
  run();
  ASSERT_EQ(app->Desktop().Windows().size(), 1u);
  // Its text is in no file yet: the window is marked modified.
  EXPECT_EQ(app->Desktop().Active()->Title(), "printf 'one\\ntwo\\n' *");
  auto v = app->ActiveView();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Buffer().Text(), "one\ntwo");
  EXPECT_EQ(v->Buffer().Path(), "");
  EXPECT_EQ(v->Buffer().Cursor().Line, 0);
  // Closing it asks under the command's name.
  screen.InjectKey(Key::CtrlW);
  run();
  EXPECT_EQ(dialogText(*app), "printf 'one\\ntwo\\n' has unsaved changes. Save them?");
}

TEST_F(ToolsApp, EditorOutputIsTheBytesTheToolPrinted) {
  // Tabs, escapes and C1 controls stay as they were; a byte that is not
  // UTF-8 becomes U+FFFD, as when a file is opened.
  writeTools("[[tool]]\nname = \"T\"\ncommand = \"printf 'a\\\\tb\\\\033[1mc\\\\302\\\\233d\\\\nbad\\\\377\\\\n'\"\n"
             "output = \"editor\"\n");
  run();
  choose("~J~avaScript", "T");
  ASSERT_TRUE(runUntil([&] { return finished(); }));
  screen.InjectKey(Key::Esc);
  run();
  auto v = app->ActiveView();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Buffer().Text(), "a\tb\x1b[1mc\xc2\x9b" "d\nbad\ufffd");
}

TEST_F(ToolsApp, FilesAreReloadedAfterATool) {
  dir.Write("clean.txt", "old\n");
  dir.Write("dirty.txt", "old\n");
  app->Documents().Open(dir.Join("dirty.txt"));
  app->ActiveView()->HandleKey({Key::Rune, U'!', 0});
  app->Documents().Open(dir.Join("clean.txt"));
  run();
  // The command waits for the go-ahead, so that the ticks of choosing it
  // come before it writes; after that no tick until it is done, so that the
  // file watch has not seen the files change before the reload after the
  // tool does.
  writeTools("[[tool]]\nname = \"T\"\ncommand = \"while [ ! -e go ]; do sleep 0.01; done; "
             "echo new > clean.txt; echo new > dirty.txt\"\n");
  run();
  choose("~J~avaScript", "T");
  dir.Write("go", "");
  for (int i = 0; i < 10000 && !app->Tools().Running()->Done().Finished; ++i) std::this_thread::sleep_for(2ms);
  run();
  EXPECT_TRUE(finished());
  EXPECT_EQ(app->CurrentMessage(), "Reloaded 1 file; 1 file with unsaved changes left alone");
  EXPECT_EQ(app->ActiveView()->Buffer().Text(), "new\n");
  screen.InjectKey(Key::Esc);
  run();
  // Nothing changed since: the count of files left alone stays.
  EXPECT_EQ(app->CurrentMessage(), "Command finished; 1 file with unsaved changes left alone");
  EXPECT_EQ(dir.Read("dirty.txt"), "new\n");
}

TEST_F(ToolsApp, TerminalOutputRunsInATerminalWindowAndReloadsAfter) {
  dir.Write("clean.txt", "old\n");
  app->Documents().Open(dir.Join("clean.txt"));
  const std::string command = "while [ ! -e go ]; do sleep 0.01; done; echo new > clean.txt; echo done-$((2+3))";
  writeTools("[[tool]]\nname = \"T\"\ncommand = \"" + command + "\"\noutput = \"terminal\"\n");
  run();
  choose("~J~avaScript", "T");
  ASSERT_EQ(app->Desktop().Windows().size(), 2u);
  EXPECT_EQ(app->Desktop().Active()->Title(), command);
  EXPECT_EQ(app->CurrentMessage(), "Running " + command);
  EXPECT_FALSE(app->Tools().OutputDialog());
  dir.Write("go", "");
  EXPECT_TRUE(runUntil([&] { return screen.Text().find("done-5") != std::string::npos; })) << screen.Text();
  app->Desktop().Focus(app->Desktop().Windows().front().get());
  EXPECT_TRUE(runUntil([&] { return app->ActiveView() && app->ActiveView()->Buffer().Text() == "new\n"; }));
}

TEST_F(ToolsApp, QuittingWithAToolRunningInATerminalWindow) {
  writeTools("[[tool]]\nname = \"T\"\ncommand = \"echo started; yes tick\"\noutput = \"terminal\"\n");
  run();
  choose("~J~avaScript", "T");
  ASSERT_TRUE(runUntil([&] { return screen.Text().find("tick") != std::string::npos; })) << screen.Text();
  pid_t pid = app->Terminals().Active()->Pid();
  // The features go while the tool's output still flows and its end comes
  // as the terminal closes: nothing may reach the tools feature after it.
  app.reset();
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(ToolsApp, CreateAndOpenTheToolsFile) {
  EXPECT_FALSE(app->Commands().Find("tools.open")->IsEnabled());
  app->Tools().OpenTools();
  run();
  EXPECT_EQ(dialogText(*app),
            "This project has no .velto-js/tools.toml yet.\n\nJavaScript \u25b8 Create tools file makes one.");
  screen.InjectKey(Key::Enter);
  run();
  choose("~J~avaScript", "~C~reate tools file");
  EXPECT_EQ(dir.Read(".velto-js/tools.toml"), jslang::Profile().Templates.Tools);
  EXPECT_EQ(app->CurrentMessage(), "Created .velto-js/tools.toml");
  ASSERT_TRUE(app->ActiveView());
  EXPECT_EQ(app->Desktop().Active()->Title(), "tools.toml");
  // The new file's menus are on the bar at the next tick.
  run();
  EXPECT_EQ(bar(), withFixed({"~T~ools"}));
  EXPECT_FALSE(app->Commands().Find("tools.create")->IsEnabled());
  EXPECT_TRUE(app->Commands().Find("tools.open")->IsEnabled());
}

}  // namespace
}  // namespace velto::app
