#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/filetree/filetree.h"
#include "core/term/sim_screen.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using term::Key;

profile::Profile autosaveProfile() {
  profile::Profile p;
  p.Name = "Velto JS";
  p.Slug = "velto-js";
  p.Language = "JavaScript";
  p.Templates.Settings = "[editor]\ntheme = %q\nautosave = true\nautosave_delay = %q\n";
  return p;
}

// Runs in a fresh project directory, on a clock the test turns.
class Project : public ::testing::Test, protected TestProject {
 protected:
  Project() : TestProject({}, autosaveProfile()) {
    app->SetClock([this] { return clock; });
  }
  void run() { RunQueued(*app, screen); }
  std::string read(const std::string& n) const { return tmp.Read(n); }
  std::string status() const { return screen.Row(screen.Height() - 1); }
  // labels joins the texts of the top dialog's labels with "|".
  std::string labels() const {
    std::string out;
    if (auto d = top())
      for (const auto& c : d->Controls())
        if (auto l = std::dynamic_pointer_cast<ui::Label>(c)) {
          std::string text = l->Text();  // a message is one label over several rows
          std::replace(text.begin(), text.end(), '\n', '|');
          out += (out.empty() && c == d->Controls()[0] ? "" : "|") + text;
        }
    return out;
  }
  std::shared_ptr<ui::Dialog> top() const { return std::dynamic_pointer_cast<ui::Dialog>(app->TopModal()); }
  void autosaveOn() {
    settings::Settings s;
    s.Autosave = true;
    s.AutosaveDelay = 2s;
    app->UseSettings(s, "");
  }

  std::string dir = tmp.Path();
  App::Clock::time_point clock{};
};

TEST_F(Project, AutosaveAfterTheDelayOnly) {
  write("a.js", "a");
  autosaveOn();
  app->Documents().Open(dir + "/a.js");
  app->Documents().NewFile();  // untitled: never autosaved
  screen.InjectText(U"u");
  run();
  app->Desktop().Next();
  screen.InjectText(U"x");
  run();
  clock += 1900ms;
  screen.InjectText(U"y");  // typing pushes the save back
  run();
  clock += 1900ms;
  run();
  EXPECT_EQ(read("a.js"), "a");
  clock += 200ms;
  run();
  EXPECT_EQ(read("a.js"), "xya");
  EXPECT_NE(status().find("Saved a.js"), std::string::npos);
  EXPECT_FALSE(app->Documents().AutosaveDue().has_value());
}

TEST_F(Project, AutosaveStandsInForTheCloseQuestion) {
  write("a.js", "a");
  autosaveOn();
  app->Documents().Open(dir + "/a.js");
  screen.InjectText(U"z");
  screen.InjectKey(Key::CtrlW);
  run();
  EXPECT_EQ(app->ModalCount(), 0u);
  EXPECT_EQ(app->Desktop().Count(), 0);
  EXPECT_EQ(read("a.js"), "za");
  // A failing autosave reports the file and still asks.
  write("ro.js", "r");
  app->Documents().Open(dir + "/ro.js");
  fs::remove(dir + "/ro.js");
  fs::create_directory(dir + "/ro.js");  // saving over a directory fails for root too
  screen.InjectText(U"q");
  screen.InjectKey(Key::CtrlW);
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->Title(), "Close");
}

TEST_F(Project, FilesChangedOnDisk) {
  write("clean.js", "one");
  write("dirty.js", "two");
  app->Documents().Open(dir + "/clean.js");
  app->Documents().Open(dir + "/dirty.js");
  screen.InjectText(U"!");
  run();
  write("clean.js", "one changed");
  write("dirty.js", "two changed");
  run();
  auto views = app->Desktop().Windows();
  auto clean = std::dynamic_pointer_cast<editor::View>(views[0]->Content());
  auto dirty = std::dynamic_pointer_cast<editor::View>(views[1]->Content());
  EXPECT_EQ(clean->Buffer().Text(), "one changed");
  EXPECT_EQ(dirty->Buffer().Text(), "!two");
  EXPECT_NE(status().find("changed on disk; your unsaved changes are kept"), std::string::npos);
  // Saving from the editor is not a change on disk.
  app->Desktop().Focus(views[0].get());
  screen.InjectText(U"+");
  screen.InjectKey(Key::F2);
  run();
  EXPECT_NE(status().find("Saved clean.js"), std::string::npos);
  // Replaced by a rename, with the same size: noticed.
  write("tmp", "+ne changed");
  fs::rename(dir + "/tmp", dir + "/clean.js");
  screen.PostEvent(term::WakeEvent{});  // as the file watch does; a key would clear the message
  run();
  EXPECT_EQ(clean->Buffer().Text(), "+ne changed");
  EXPECT_NE(status().find("Reloaded clean.js"), std::string::npos);
  // Removed: the text stays, saving writes the file again.
  fs::remove(dir + "/clean.js");
  screen.PostEvent(term::WakeEvent{});
  run();
  EXPECT_NE(status().find("clean.js was removed on disk; the text is kept"), std::string::npos);
  screen.InjectKey(Key::F2);
  run();
  EXPECT_EQ(read("clean.js"), "+ne changed");
}

// A file that another program changed after it was loaded is never
// overwritten unasked: autosave leaves it alone and says so once, closing
// asks, and F2 asks whether to replace it.
TEST_F(Project, ChangedOnDiskIsOnlyReplacedWhenAsked) {
  write("a.js", "one");
  autosaveOn();
  app->Documents().Open(dir + "/a.js");
  screen.InjectText(U"x");
  run();
  write("a.js", "other program");
  run();
  clock += 2s;
  run();
  EXPECT_EQ(read("a.js"), "other program");
  EXPECT_NE(status().find("Autosave left a.js alone: it was changed by another program"), std::string::npos);
  screen.InjectText(U"y");
  run();
  clock += 2s;
  run();
  EXPECT_EQ(status().find("Autosave left"), std::string::npos);  // said once
  EXPECT_EQ(read("a.js"), "other program");
  // Closing cannot count on autosave: it asks, then asks about the file.
  screen.InjectKey(Key::CtrlW);
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->Title(), "Close");
  screen.InjectKey(Key::Enter);
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->Title(), "Save");
  EXPECT_EQ(labels(), "a.js was changed by another program. Replace it with your version?");
  screen.InjectKey(Key::Esc);
  run();
  EXPECT_EQ(app->Desktop().Count(), 1);
  EXPECT_EQ(read("a.js"), "other program");
  screen.InjectKey(Key::F2);
  screen.InjectRune(U'n', term::ModAlt);
  run();
  EXPECT_EQ(read("a.js"), "other program");
  screen.InjectKey(Key::F2);
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(read("a.js"), "xyone");
  // Saved with the user's consent, it is the buffer's file again.
  screen.InjectText(U"z");
  run();
  clock += 2s;
  run();
  EXPECT_EQ(read("a.js"), "xyzone");
}

// A file that was not UTF-8 is rewritten only by a save the user asked for.
TEST_F(Project, AutosaveLeavesInvalidUTF8Alone) {
  write("latin1.js", "caf\xe9");
  autosaveOn();
  app->Documents().Open(dir + "/latin1.js");
  screen.InjectText(U"!");
  run();
  clock += 2s;
  run();
  EXPECT_EQ(read("latin1.js"), "caf\xe9");
  EXPECT_NE(status().find("Autosave left latin1.js alone: its bytes are not all UTF-8"), std::string::npos);
  screen.InjectKey(Key::CtrlW);  // no autosave in its stead either
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->Title(), "Close");
  screen.InjectKey(Key::Esc);
  screen.InjectKey(Key::F2);
  run();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->Title(), "Save");
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(read("latin1.js"), "!caf\xef\xbf\xbd");
  screen.InjectText(U"?");
  run();
  clock += 2s;
  run();
  EXPECT_EQ(read("latin1.js"), "!?caf\xef\xbf\xbd");
}

TEST_F(Project, SettingsFileAppliedWhenSaved) {
  app->Preferences().CreateProjectSettings();
  run();
  EXPECT_NE(status().find("Created .velto-js/settings.toml"), std::string::npos);
  EXPECT_EQ(app->Desktop().Active()->Title(), "settings.toml");
  EXPECT_FALSE(app->Preferences().HasProjectSettings() == false);
  // Turn autosave off in the editor and save: applied at once.
  auto v = app->ActiveView();
  std::string text = v->Buffer().Text();
  auto at = text.find("autosave = true");
  v->Buffer().ReplaceRange({2, CharCol(0)}, {2, CharCol(15)}, "autosave = false");
  ASSERT_NE(at, std::string::npos);
  screen.InjectKey(Key::F2);
  run();
  EXPECT_NE(status().find("Applied .velto-js/settings.toml \u2014 autosave off"), std::string::npos);
  EXPECT_FALSE(app->Documents().AutosaveEnabled());
  v->Buffer().ReplaceRange({0, CharCol(0)}, {0, CharCol(0)}, "[broken\n");
  screen.InjectKey(Key::F2);
  run();
  EXPECT_NE(status().find("Saved, but not applied: reading "), std::string::npos);
  // Creating it again opens the one that is there.
  app->Preferences().CreateProjectSettings();
  run();
  EXPECT_NE(status().find("Already there: .velto-js/settings.toml"), std::string::npos);
}

TEST_F(Project, ThemeChoiceRememberedOnlyWithASettingsFile) {
  app->Preferences().ChooseTheme();
  screen.InjectKey(Key::Home);  // cappuccino is the first name
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(app->ThemeName(), "cappuccino");
  EXPECT_NE(status().find("Theme: Cappuccino"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir + "/.velto-js"));
  app->Preferences().CreateProjectSettings();
  app->Preferences().ChooseTheme();
  screen.InjectKey(Key::End);
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(app->ThemeName(), "velto-dark");
  EXPECT_NE(read(".velto-js/settings.toml").find("theme = \"velto-dark\""), std::string::npos);
  app->Preferences().OpenProjectSettings();
  EXPECT_EQ(app->Desktop().Count(), 1);  // already open: brought forward
}

TEST_F(Project, NoSettingsFileMessage) {
  app->Preferences().OpenProjectSettings();
  run();
  EXPECT_EQ(labels(), "This project has no .velto-js/settings.toml yet.||Options \u25b8 Create project settings makes one.");
}

TEST_F(Project, WindowListAboutAndLanguageStatus) {
  app->Documents().NewFile();
  app->Documents().NewFile();
  app->Documents().NewFile();
  screen.InjectRune(U'0', term::ModAlt);
  run();
  std::string text = screen.Text();
  EXPECT_NE(text.find("1. Untitled"), std::string::npos);
  EXPECT_NE(text.find("3. Untitled"), std::string::npos);
  auto list = top();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Title(), "Windows (3)");
  screen.InjectKey(Key::Home);
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_EQ(app->Desktop().Active()->Number(), 3);
  app->Preferences().ShowAbout();
  run();
  text = screen.Text();
  EXPECT_NE(text.find("A Velto C-style editor for JavaScript,"), std::string::npos);
  EXPECT_NE(text.find("Theme:  Velto Classic"), std::string::npos);
  screen.InjectKey(Key::Esc);
  run();
  app->Preferences().ShowLanguageStatus();
  run();
  EXPECT_EQ(labels(), "LSP: off||Editing and colouring work without it; completion|and the Code menu need a language server. It is|"
                      "looked for in the project's node_modules/.bin,|on PATH and in Node's tool directories.");
}

TEST_F(Project, ProjectTreeOpensFilesAndRefreshesAfterSave) {
  fs::create_directories(dir + "/src");
  write("src/a.js", "a");
  screen.InjectKey(Key::F9);
  run();
  ASSERT_NE(app->Tree().Window(), nullptr);
  screen.InjectKey(Key::Right);  // expand src
  screen.InjectKey(Key::Down);
  screen.InjectKey(Key::Enter);  // open a.js
  run();
  EXPECT_EQ(app->Desktop().Active()->Title(), "a.js");
  screen.InjectKey(Key::F9);  // brings the one tree forward
  run();
  EXPECT_EQ(app->Desktop().Active(), app->Tree().Window());
  EXPECT_EQ(app->Desktop().Count(), 2);
  app->Desktop().Next();
  auto v = app->ActiveView();
  ASSERT_NE(v, nullptr);
  app->Documents().SaveFileAs();
  screen.InjectKey(Key::CtrlU);
  for (char c : dir + "/src/b.js") screen.InjectRune(static_cast<unsigned char>(c));
  screen.InjectKey(Key::Enter);
  run();
  EXPECT_NE(screen.Text().find("b.js"), std::string::npos);
  screen.InjectKey(Key::CtrlW);
  app->Desktop().Focus(app->Tree().Window().get());
  screen.InjectKey(Key::CtrlW);
  run();
  EXPECT_EQ(app->Tree().Window(), nullptr);
}

// In the project tree a typed letter moves to the next row whose name
// starts with it.
TEST_F(Project, ProjectTreeJumpsToTypedLetters) {
  fs::create_directories(dir + "/src");
  fs::create_directories(dir + "/scripts");
  write("a.js", "a");
  write("s.js", "s");
  screen.InjectKey(Key::F9);
  run();
  ASSERT_NE(app->Tree().Window(), nullptr);
  auto view = std::dynamic_pointer_cast<filetree::View>(app->Tree().Window()->Content());
  ASSERT_NE(view, nullptr);
  // The rows: scripts (selected), src, a.js, s.js.
  ASSERT_EQ(view->Selected()->Name(), "scripts");
  std::vector<std::string> seen;
  for (char32_t c : {U's', U's', U'S', U'a', U'q'}) {
    screen.InjectRune(c);
    run();
    seen.push_back(view->Selected() ? view->Selected()->Name() : "");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"src", "s.js", "scripts", "a.js", "a.js"}));
  EXPECT_EQ(screen.StyleAt(view->Bounds().X + 2, view->Bounds().Y + view->SelectedIndex()),
            app->Theme().Style("tree.selected"));
}

// The file watch wakes a loop that is waiting for input, and the change is
// loaded without any key being pressed.
TEST_F(Project, FileWatchWakesTheLoop) {
  write("w.js", "before");
  app->SetClock([] { return App::Clock::now(); });
  app->Documents().Open(dir + "/w.js");
  screen.SetBlocking(true);
  // The loop says when it runs and quits once the new text is in; the file
  // is written only after the loop has started, however slow the machine.
  std::atomic<bool> running{false}, reloaded{false};
  app->OnTick(TickStep::DiagnosticMarks, [&] {
    running = true;
    if (app->ActiveView()->Buffer().Text() == "after!" && !reloaded.exchange(true)) app->Quit();
  });
  std::jthread other([&](std::stop_token stop) {
    while (!running && !stop.stop_requested()) std::this_thread::sleep_for(10ms);
    write("w.js", "after!");
    // Only if the change is never seen: end the loop, and the test fails.
    for (auto give = std::chrono::steady_clock::now() + 60s; !reloaded && std::chrono::steady_clock::now() < give;)
      std::this_thread::sleep_for(10ms);
    if (!reloaded) screen.InjectRune(U'x', term::ModAlt);
  });
  ASSERT_TRUE(app->Run().has_value());
  other.join();
  EXPECT_TRUE(reloaded);
  EXPECT_EQ(app->ActiveView()->Buffer().Text(), "after!");
}

}  // namespace
}  // namespace velto::app
