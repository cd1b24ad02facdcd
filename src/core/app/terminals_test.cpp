#include "core/app/terminals.h"

#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/base/unicode.h"
#include "core/terminal/jobs.h"
#include "core/term/sim_screen.h"

namespace velto::app {
namespace {

using namespace std::chrono_literals;
using term::Key;
using term::ModAlt;

// ScopedEnv sets an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// shellDir holds "bash": bash without start-up files, so that the prompt
// is the one given here whatever the machine's files say.
std::string shellDir(TempDir& tmp) {
  std::filesystem::create_directories(tmp.Join("bin"));
  tmp.Write("bin/bash", "#!/bin/sh\nexec /bin/bash --norc --noprofile \"$@\"\n");
  chmod(tmp.Join("bin/bash").c_str(), 0755);
  return tmp.Join("bin/bash");
}

struct Fixture {
  TempDir tmp;
  ScopedEnv shell{"SHELL", shellDir(tmp).c_str()};
  ScopedEnv ps1{"PS1", "P>"};
  term::SimScreen screen{100, 30};
  App app{screen, "velto-classic", TestProfile()};

  void runQueued() { RunQueued(app, screen); }
  // runUntil keeps the loop going until pred holds (the child's output
  // arrives on its own threads).
  bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    return RunQueuedUntil(app, screen, pred, timeout);
  }
  bool shows(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return runUntil([&] { return screen.Text().find(text) != std::string::npos; }, timeout);
  }
  void type(const std::u32string& text) {
    screen.InjectText(text);
    screen.InjectKey(Key::Enter);
  }
  std::shared_ptr<panes::TerminalView> openShell() {
    screen.InjectKey(Key::F8);
    runQueued();
    auto v = app.Terminals().Active();
    if (!v) throw std::runtime_error("no terminal window:\n" + screen.Text());
    if (!shows("P>")) throw std::runtime_error("no prompt:\n" + screen.Text());
    return v;
  }
};

TEST(Terminals, F8OpensAShellNamedAfterItsProgram) {
  Fixture f;
  auto v = f.openShell();
  ASSERT_EQ(f.app.Desktop().Windows().size(), 1u);
  EXPECT_EQ(f.app.Desktop().Active()->Title(), "bash");
  f.type(U"echo $((6*7)) $TERM");
  EXPECT_TRUE(f.shows("42 xterm-256color")) << f.screen.Text();
  // The child's title names the window at the next tick.
  f.type(U"printf '\\033]0;build watch\\007'");
  EXPECT_TRUE(f.runUntil([&] { return f.app.Desktop().Active()->Title() == "build watch"; }));
  // Window > New terminal does the same as F8.
  EXPECT_TRUE(f.app.Commands().Run("window.terminal"));
  EXPECT_EQ(f.app.Terminals().Count(), 2u);
}

TEST(Terminals, KeysGoToTheChildExceptTheEditorsOwn) {
  Fixture f;
  f.tmp.Write("a.js", "x\n");
  f.app.Documents().Open(f.tmp.Join("a.js"));
  auto v = f.openShell();
  ASSERT_EQ(f.app.Desktop().Windows().size(), 2u);
  // Alt with a menu's hot letter reaches the child (readline: ESC f), not the menu.
  f.screen.InjectRune(U'f', ModAlt);
  f.runQueued();
  EXPECT_LT(f.app.MenuBar().OpenIndex(), 0);
  // Ctrl-C interrupts the child's foreground program rather than copying.
  f.type(U"sleep 30; echo not-$((6*7))");
  ASSERT_TRUE(f.shows("sleep 30"));
  std::this_thread::sleep_for(200ms);
  f.screen.InjectKey(Key::CtrlC);
  f.type(U"echo back-$((40+2))");
  EXPECT_TRUE(f.shows("back-42")) << f.screen.Text();
  EXPECT_EQ(f.screen.Text().find("not-42"), std::string::npos);
  // Ctrl-W goes to the child (readline deletes a word): the window stays.
  f.screen.InjectKey(Key::CtrlW);
  f.runQueued();
  EXPECT_EQ(f.app.Desktop().Windows().size(), 2u);
  // F10 opens the menu bar; Esc closes it.
  f.screen.InjectKey(Key::F10);
  f.runQueued();
  EXPECT_GE(f.app.MenuBar().OpenIndex(), 0);
  f.screen.InjectKey(Key::Esc);
  f.runQueued();
  // Alt with a digit switches windows.
  f.screen.InjectRune(U'1', ModAlt);
  f.runQueued();
  EXPECT_EQ(f.app.Desktop().Active()->Title(), "a.js");
  EXPECT_EQ(f.app.Terminals().Active(), nullptr);
  f.screen.InjectRune(U'1', ModAlt);  // numbers are stacking places: the terminal is 1 now
  f.runQueued();
  EXPECT_EQ(f.app.Terminals().Active(), v);
  // Alt-X quits, closing every terminal (the shell waits at its prompt).
  f.screen.InjectRune(U'x', ModAlt);
  f.runQueued();
  EXPECT_TRUE(f.app.Quitting());
  EXPECT_TRUE(v->Exited());
  EXPECT_EQ(f.app.Terminals().Count(), 0u);
}

// An ended program says so in its title and on a last line; Enter closes
// its window, R runs it again there, the editor's keys work, and any other
// key says how to go on.
TEST(Terminals, AnEndedShellSaysSoAndEnterClosesItsWindow) {
  Fixture f;
  auto v = f.openShell();
  f.type(U"echo farewell; exit 3");
  ASSERT_TRUE(f.runUntil([&] { return v->ExitCode().has_value(); }));
  EXPECT_TRUE(f.shows("farewell"));
  EXPECT_EQ(f.app.Desktop().Active()->Title(), "bash \u2014 exited 3");
  EXPECT_TRUE(f.shows("bash exited 3: Enter closes the window, R runs it again")) << f.screen.Text();
  ASSERT_EQ(f.app.Desktop().Windows().size(), 1u);
  f.screen.InjectRune(U'q');
  f.runQueued();
  EXPECT_EQ(f.app.CurrentMessage(), "bash has ended: Enter closes the window, R runs it again");
  // R starts the shell again in the same window, below the old screen.
  f.screen.InjectRune(U'r');
  f.runQueued();
  ASSERT_TRUE(f.runUntil([&] { return !v->Exited(); }));
  ASSERT_TRUE(f.shows("P>"));
  EXPECT_EQ(f.app.Desktop().Active()->Title(), "bash");
  f.type(U"echo again-$((1+1))");
  EXPECT_TRUE(f.shows("again-2")) << f.screen.Text();
  EXPECT_TRUE(f.shows("farewell"));
  f.type(U"exit");
  ASSERT_TRUE(f.runUntil([&] { return v->ExitCode() == 0; }));
  EXPECT_EQ(f.app.Desktop().Active()->Title(), "bash \u2014 exited 0");
  f.screen.InjectKey(Key::Enter);
  f.runQueued();
  EXPECT_TRUE(f.app.Desktop().Windows().empty());
  EXPECT_EQ(f.app.Terminals().Count(), 0u);
}

TEST(Terminals, CtrlWClosesAnEndedShellsWindow) {
  Fixture f;
  auto v = f.openShell();
  f.type(U"exit");
  ASSERT_TRUE(f.runUntil([&] { return v->Exited(); }));
  f.screen.InjectKey(Key::CtrlW);
  f.runQueued();
  EXPECT_TRUE(f.app.Desktop().Windows().empty());
}

// What runs in a terminal is never ended unasked: closing its window or
// quitting asks, naming the programs; No and Cancel keep everything, Yes
// ends them. An idle shell goes without a question.
TEST(Terminals, ClosingOrQuittingAsksWhileAProgramRuns) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> close;
    const char* title;
  } cases[] = {
      {"the close box",
       [](Fixture& f) {
         ui::Rect b = f.app.Desktop().Active()->Bounds();
         f.screen.InjectMouse(b.X + 3, b.Y, term::Button1);
         f.screen.InjectMouse(b.X + 3, b.Y, term::ButtonNone);
       },
       "Close"},
      {"File > Close", [](Fixture& f) { f.app.Commands().Run("file.close"); }, "Close"},
      {"Alt-X", [](Fixture& f) { f.screen.InjectRune(U'x', ModAlt); }, "Exit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto v = f.openShell();
    pid_t pid = v->Pid();
    f.type(U"sleep 100");
    // The line shows before bash has started the program.
    ASSERT_TRUE(f.runUntil([&] { return !terminal::SessionPrograms(pid).empty(); }));
    for (auto answer : {Key::Esc, Key::Rune, Key::Enter}) {
      c.close(f);
      f.runQueued();
      ASSERT_EQ(TopDialogTitle(f.app), c.title);
      std::string shown = f.screen.Text();
      EXPECT_NE(shown.find("sleep 100 (in bash)"), std::string::npos) << shown;
      // Esc cancels, N says No, and Enter answers No too.
      f.screen.InjectKey(answer, answer == Key::Rune ? U'n' : 0);
      f.runQueued();
      EXPECT_EQ(f.app.ModalCount(), 0u);
      EXPECT_FALSE(f.app.Quitting());
      EXPECT_EQ(f.app.Terminals().Count(), 1u);
      EXPECT_FALSE(v->Exited());
    }
    c.close(f);
    f.runQueued();
    f.screen.InjectRune(U'y');
    f.runQueued();
    EXPECT_TRUE(v->Exited());
    EXPECT_EQ(f.app.Terminals().Count(), 0u);
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and collected
  }
  // An idle shell closes at once.
  Fixture f;
  auto v = f.openShell();
  f.app.Commands().Run("file.close");
  f.runQueued();
  EXPECT_EQ(f.app.ModalCount(), 0u);
  EXPECT_TRUE(f.app.Desktop().Windows().empty());
  EXPECT_TRUE(v->Exited());
}

// runLoop runs the application's own loop (which waits for events) until
// it ends by itself or timeout passes; it answers whether it ended by itself.
bool runLoop(Fixture& f, std::chrono::milliseconds timeout = 10s) {
  f.screen.SetBlocking(true);
  std::promise<void> ended;
  auto done = ended.get_future();
  std::jthread loop([&] {
    (void)f.app.Run();
    ended.set_value();
  });
  bool byItself = done.wait_for(timeout) == std::future_status::ready;
  if (!byItself) f.screen.Close();
  loop.join();
  f.screen.SetBlocking(false);
  return byItself;
}

// unsavedFile opens a file and changes it without saving.
void unsavedFile(Fixture& f) {
  f.tmp.Write("a.js", "x\n");
  f.app.Documents().Open(f.tmp.Join("a.js"));
  f.screen.InjectRune(U'z');
  f.runQueued();
  ASSERT_TRUE(f.app.ActiveView()->Buffer().Modified());
}

// A terminal whose shell has ended never holds the quit up: it asks
// nothing, and after No to the unsaved file the editor quits.
TEST(Terminals, AnEndedShellDoesNotHoldUpTheQuit) {
  Fixture f;
  unsavedFile(f);
  auto v = f.openShell();
  f.type(U"exit");
  ASSERT_TRUE(f.runUntil([&] { return v->ExitCode().has_value(); }));
  f.screen.InjectRune(U'x', ModAlt);
  // The file is asked about once the terminals are known to run nothing.
  ASSERT_TRUE(f.runUntil([&] { return f.screen.Text().find("a.js has unsaved changes") != std::string::npos; }))
      << f.screen.Text();
  f.screen.InjectRune(U'n');
  EXPECT_TRUE(runLoop(f)) << f.screen.Text();
  EXPECT_TRUE(f.app.Quitting());
}

// Quitting with a program running and a file unsaved asks about the
// program first: No or Cancel there keeps everything, the file's text
// included; only once the programs may end is each file asked about, and
// Cancel to the file keeps both the file and the program.
TEST(Terminals, QuittingAsksAboutARunningProgramThenAnUnsavedFile) {
  struct Case {
    const char* name;
    std::vector<char32_t> answers;  // U'\x1b' is Esc
    bool askedAboutFile, quits;
  } cases[] = {
      {"Yes, then No to the file", {U'y', U'n'}, true, true},
      {"Cancel to the programs", {U'\x1b'}, false, false},
      {"No to the programs", {U'n'}, false, false},
      {"Yes, then Cancel to the file", {U'y', U'\x1b'}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    unsavedFile(f);
    auto v = f.openShell();
    pid_t pid = v->Pid();
    f.type(U"sleep 100");
    ASSERT_TRUE(f.runUntil([&] { return !terminal::SessionPrograms(pid).empty(); }));
    f.screen.InjectRune(U'x', ModAlt);
    ASSERT_TRUE(f.runUntil([&] { return f.screen.Text().find("sleep 100 (in bash)") != std::string::npos; }))
        << f.screen.Text();
    ASSERT_EQ(TopDialogTitle(f.app), "Exit");
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      if (i == 1) {
        ASSERT_EQ(TopDialogTitle(f.app), "Exit");
        EXPECT_NE(f.screen.Text().find("a.js has unsaved changes. Save them?"), std::string::npos) << f.screen.Text();
      }
      if (c.answers[i] == U'\x1b') {
        f.screen.InjectKey(Key::Esc);
      } else {
        f.screen.InjectRune(c.answers[i]);
      }
      f.runQueued();
    }
    if (!c.askedAboutFile) {
      EXPECT_EQ(f.screen.Text().find("has unsaved changes"), std::string::npos);
    }
    EXPECT_EQ(f.app.Quitting(), c.quits);
    EXPECT_EQ(v->Exited(), c.quits);
    if (!c.quits) {
      EXPECT_EQ(f.app.ModalCount(), 0u) << f.screen.Text();
      EXPECT_EQ(f.app.Terminals().Count(), 1u);
      // The file's window is still there, its text unsaved and unchanged.
      EXPECT_EQ(f.app.Desktop().Windows().size(), 2u);
      EXPECT_TRUE(f.app.Documents().ViewFor(f.tmp.Join("a.js"))->Buffer().Modified());
    }
    EXPECT_EQ(f.tmp.Read("a.js"), "x\n");
  }
}

// A key is never lost to the look for running programs: Alt-X again while
// it is on its way is the same request (one question), and Alt-X after
// closing a terminal window quits once the close is settled.
TEST(Terminals, AKeyPressedWhileTheProgramsAreLookedForCounts) {
  {
    SCOPED_TRACE("Alt-X twice with a program running");
    Fixture f;
    auto v = f.openShell();
    pid_t pid = v->Pid();
    f.type(U"sleep 100");
    ASSERT_TRUE(f.runUntil([&] { return !terminal::SessionPrograms(pid).empty(); }));
    f.screen.InjectRune(U'x', ModAlt);
    f.screen.InjectRune(U'x', ModAlt);
    f.runQueued();
    ASSERT_EQ(TopDialogTitle(f.app), "Exit");
    EXPECT_EQ(f.app.ModalCount(), 1u);
    f.screen.InjectRune(U'n');
    f.runQueued();
    EXPECT_EQ(f.app.ModalCount(), 0u) << f.screen.Text();
    EXPECT_FALSE(f.app.Quitting());
    EXPECT_FALSE(v->Exited());
  }
  {
    SCOPED_TRACE("Alt-X twice past an ended shell, in the editor's own loop");
    Fixture f;
    auto v = f.openShell();
    f.type(U"exit");
    ASSERT_TRUE(f.runUntil([&] { return v->ExitCode().has_value(); }));
    f.screen.InjectRune(U'x', ModAlt);
    f.screen.InjectRune(U'x', ModAlt);
    EXPECT_TRUE(runLoop(f)) << f.screen.Text();
    EXPECT_TRUE(f.app.Quitting());
  }
  {
    SCOPED_TRACE("the close box, then Alt-X");
    Fixture f;
    auto v = f.openShell();
    ui::Rect b = f.app.Desktop().Active()->Bounds();
    f.screen.InjectMouse(b.X + 3, b.Y, term::Button1);
    f.screen.InjectMouse(b.X + 3, b.Y, term::ButtonNone);
    f.screen.InjectRune(U'x', ModAlt);
    f.runQueued();
    EXPECT_EQ(f.app.ModalCount(), 0u) << f.screen.Text();
    EXPECT_TRUE(v->Exited());
    EXPECT_TRUE(f.app.Quitting());
  }
}

// A look's answer counts only for the windows it was for that are still
// there: a window closed meanwhile is not asked about, and the close it
// was asked for touches no other window.
TEST(Terminals, AWindowClosedWhileItIsLookedForIsLeftOut) {
  Fixture f;
  auto first = f.openShell();
  ui::Window* w = f.app.Desktop().Active().get();
  f.type(U"sleep 100");
  ASSERT_TRUE(f.runUntil([&] { return !terminal::SessionPrograms(first->Pid()).empty(); }));
  auto second = f.openShell();
  f.app.Terminals().AskToClose(w);
  f.app.Terminals().CloseTerminal(w);
  f.runQueued();
  EXPECT_EQ(f.app.ModalCount(), 0u) << f.screen.Text();
  EXPECT_TRUE(first->Exited());
  EXPECT_FALSE(second->Exited());
  EXPECT_EQ(f.app.Terminals().Count(), 1u);
}

// A tool's command in a terminal window asks while it runs, under its name.
TEST(Terminals, ClosingARunningCommandsWindowAsks) {
  Fixture f;
  panes::TerminalOptions o;
  o.Shell = "/bin/sh";
  o.Args = {"-c", "echo started; sleep 100"};
  o.Name = "npm run dev";
  auto v = f.app.Terminals().Open(std::move(o));
  ASSERT_TRUE(v);
  ASSERT_TRUE(f.shows("started"));
  f.app.Commands().Run("file.close");
  f.runQueued();
  EXPECT_NE(f.screen.Text().find("npm run dev (in npm run dev)"), std::string::npos) << f.screen.Text();
  f.screen.InjectRune(U'n');
  f.runQueued();
  EXPECT_FALSE(v->Exited());
}

TEST(Terminals, AShellThatCannotStartGivesAMessage) {
  Fixture f;
  ScopedEnv bad{"SHELL", "/no/such/shell"};
  f.screen.InjectKey(Key::F8);
  f.runQueued();
  EXPECT_TRUE(f.app.Desktop().Windows().empty());
  ASSERT_EQ(f.app.ModalCount(), 1u);
  EXPECT_NE(f.screen.Text().find("Terminal"), std::string::npos);
  EXPECT_NE(f.screen.Text().find("/no/such/shell"), std::string::npos) << f.screen.Text();
}

TEST(Terminals, StartsInTheActiveFilesDirectory) {
  Fixture f;
  std::filesystem::create_directories(f.tmp.Join("sub"));
  f.tmp.Write("sub/a.js", "x\n");
  f.app.Documents().Open(f.tmp.Join("sub/a.js"));
  EXPECT_EQ(f.app.Terminals().TerminalDirectory(), f.tmp.Join("sub"));
  auto v = f.openShell();
  f.type(U"pwd");
  EXPECT_TRUE(f.shows(f.tmp.Join("sub"))) << f.screen.Text();
}

TEST(Terminals, PasteIsBracketedOnlyWhenTheChildAsks) {
  Fixture f;
  auto v = f.openShell();
  // bash's line editor turns bracketed paste on: the pasted lines arrive as
  // one piece and none of them runs until Enter.
  // The mode is off while a command runs and on again at the prompt: once
  // the command's output shows, the mode that follows is the prompt's (a
  // bash whose mode was on already must not be pasted to mid-command).
  f.type(U"bind 'set enable-bracketed-paste on'; echo bound-$((1+1))");
  ASSERT_TRUE(f.shows("bound-2"));
  ASSERT_TRUE(f.runUntil([&] { return v->BracketedPaste(); })) << f.screen.Text();
  f.screen.InjectPaste(U"echo one-$((1+1))\necho two-$((2+2))\n");
  // Once the last pasted line shows, bash has read the paste: nothing of it ran.
  ASSERT_TRUE(f.shows("echo two")) << f.screen.Text();
  std::this_thread::sleep_for(300ms);
  f.runQueued();
  EXPECT_EQ(f.screen.Text().find("one-2"), std::string::npos) << f.screen.Text();
  // Without the mode the keys arrive as typed and each line runs.
  f.screen.InjectKey(Key::CtrlC);
  f.type(U"bind 'set enable-bracketed-paste off'");
  f.runQueued();
  ASSERT_TRUE(f.runUntil([&] { return !v->BracketedPaste(); })) << f.screen.Text();
  f.screen.InjectPaste(U"echo three-$((1+2))\n");
  EXPECT_TRUE(f.shows("three-3")) << f.screen.Text();
}

// A child that sets the clipboard (OSC 52) sets the editor's, never the
// host terminal's; one that asks for the clipboard gets no answer.
TEST(Terminals, AChildsClipboardStringStaysInTheEditor) {
  Fixture f;
  auto v = f.openShell();
  f.type(U"printf '\\033]52;c;aGVsbG8=\\007'");
  ASSERT_TRUE(f.runUntil([&] { return f.app.Clipboard()->Text() == "hello"; })) << f.screen.Text();
  EXPECT_EQ(f.screen.Clipboard(), "");
  EXPECT_NE(f.app.CurrentMessage().find("set the clipboard"), std::string::npos);
  f.type(U"printf '\\033]52;c;?\\007'; read -t 1 -r -s -d x reply; echo \"got[${#reply}]\"");
  EXPECT_TRUE(f.shows("got[0]")) << f.screen.Text();
  EXPECT_EQ(f.app.Clipboard()->Text(), "hello");
}

// where finds text on the screen: its column and row (the column counted
// in cells), or -1, -1.
std::pair<int, int> where(const term::SimScreen& screen, const std::string& text) {
  for (int y = 0; y < screen.Height(); ++y) {
    std::string row = screen.Row(y);
    if (auto at = row.find(text); at != std::string::npos) return {unicode::DisplayWidth(row.substr(0, at)), y};
  }
  return {-1, -1};
}

// A drag over two lines of a shell's output and Ctrl-Ins copy them exactly,
// wide characters included, to the editor's clipboard and the desktop's;
// Edit > Copy does the same, and Ctrl-C still reaches the shell.
TEST(Terminals, ADragCopiesTheLinesItCovers) {
  Fixture f;
  auto v = f.openShell();
  f.type(U"printf 'one \\xe4\\xb8\\xad\\xe6\\x96\\x87\\ntwo x\\n'");
  // The command line itself holds "two x": wait for both lines of output.
  ASSERT_TRUE(f.runUntil([&] {
    auto [x, y] = where(f.screen, "one \xe4\xb8\xad\xe6\x96\x87");
    return x >= 0 && f.screen.Row(y + 1).find("two x") != std::string::npos;
  })) << f.screen.Text();
  auto [x, y] = where(f.screen, "one \xe4\xb8\xad");
  ASSERT_GE(x, 0) << f.screen.Text();
  f.screen.InjectMouse(x, y, term::Button1);
  f.screen.InjectMouse(x + 4, y + 1, term::Button1);
  f.screen.InjectMouse(x + 4, y + 1, term::ButtonNone);
  f.screen.InjectKey(Key::Insert, 0, term::ModCtrl);
  f.runQueued();
  const std::string want = "one \xe4\xb8\xad\xe6\x96\x87\ntwo x";
  EXPECT_EQ(f.app.Clipboard()->Text(), want);
  EXPECT_EQ(f.screen.Clipboard(), want);
  EXPECT_EQ(f.app.CurrentMessage(), "Copied 2 lines");
  f.app.Clipboard()->SetText("");
  EXPECT_TRUE(f.app.Commands().Run("edit.copy"));
  EXPECT_EQ(f.app.Clipboard()->Text(), want);
  f.type(U"sleep 30; echo not-$((6*7))");
  ASSERT_TRUE(f.runUntil([&] { return !terminal::SessionPrograms(v->Pid()).empty(); }));
  f.screen.InjectKey(Key::CtrlC);
  f.type(U"echo back-$((40+2))");
  EXPECT_TRUE(f.shows("back-42")) << f.screen.Text();
  EXPECT_EQ(f.app.Clipboard()->Text(), want);
}

// Shift-Ins and Edit > Paste paste the editor's clipboard, in the paste
// brackets when the shell asked for them: no pasted line runs by itself.
TEST(Terminals, ShiftInsPastesTheEditorsClipboard) {
  Fixture f;
  auto v = f.openShell();
  f.type(U"bind 'set enable-bracketed-paste on'; echo bound-$((1+1))");
  ASSERT_TRUE(f.shows("bound-2"));
  ASSERT_TRUE(f.runUntil([&] { return v->BracketedPaste(); })) << f.screen.Text();
  f.app.Clipboard()->SetText("echo p-$((1+1))\necho q-$((2+2))\n");
  f.screen.InjectKey(Key::Insert, 0, term::ModShift);
  f.runQueued();
  ASSERT_TRUE(f.shows("echo q-$((2+2))")) << f.screen.Text();
  std::this_thread::sleep_for(300ms);
  f.runQueued();
  EXPECT_EQ(f.screen.Text().find("p-2"), std::string::npos) << f.screen.Text();
  f.screen.InjectKey(Key::Enter);
  EXPECT_TRUE(f.shows("q-4")) << f.screen.Text();
  EXPECT_TRUE(f.shows("p-2")) << f.screen.Text();
  // Edit > Paste pastes it too.
  f.app.Clipboard()->SetText("echo r-$((3+3))");
  EXPECT_TRUE(f.app.Commands().Run("edit.paste"));
  f.screen.InjectKey(Key::Enter);
  EXPECT_TRUE(f.shows("r-6")) << f.screen.Text();
}

// Scrolled back, the frame says how far; the wheel scrolls; a key to the
// shell comes back to the bottom.
TEST(Terminals, TheFrameSaysHowFarItIsScrolledBack) {
  Fixture f;
  auto v = f.openShell();
  f.type(U"seq 1 100");
  // New output snaps the view to the bottom: the prompt after it is in.
  ASSERT_TRUE(f.runUntil([&] {
    return v->Inspect([](const terminal::Parser& p) {
      const auto& s = p.Screen();
      return s.Cursor().Row > 0 && s.RowText(s.Cursor().Row) == "P>" && s.RowText(s.Cursor().Row - 1) == "100";
    });
  })) << f.screen.Text();
  f.screen.InjectKey(Key::PgUp, 0, term::ModShift);
  f.runQueued();
  int page = f.app.Desktop().Active()->InteriorBounds().H - 1;
  EXPECT_TRUE(f.shows("scrolled back " + std::to_string(page) + " lines")) << f.screen.Text();
  ui::Rect b = f.app.Desktop().Active()->Bounds();
  f.screen.InjectMouse(b.X + 5, b.Y + 5, term::WheelUp);
  f.runQueued();
  EXPECT_TRUE(f.shows("scrolled back " + std::to_string(page + 3) + " lines")) << f.screen.Text();
  // The right edge holds a scroll bar: the arrow at its top.
  EXPECT_NE(f.screen.GetContent(b.X + b.W - 1, b.Y + 1).ch, U'\u2551');
  f.screen.InjectRune(U'x');
  f.runQueued();
  EXPECT_EQ(v->ScrollOffset(), 0);
  EXPECT_EQ(f.screen.Text().find("scrolled back"), std::string::npos);
  EXPECT_EQ(f.screen.GetContent(b.X + b.W - 1, b.Y + 1).ch, U'\u2551');
}

// Terminals that run the same program are told apart by their titles.
TEST(Terminals, SameNamedTerminalsAreToldApart) {
  Fixture f;
  auto first = f.openShell();
  auto second = f.openShell();
  auto third = f.openShell();
  std::vector<std::string> titles;
  for (const auto& w : f.app.Desktop().Windows()) titles.push_back(w->Title());
  EXPECT_EQ(titles, (std::vector<std::string>{"bash", "bash (2)", "bash (3)"}));
  f.app.Desktop().Focus(f.app.Desktop().Windows()[0].get());
  f.app.Commands().Run("file.close");
  f.runQueued();
  titles.clear();
  for (const auto& w : f.app.Desktop().Windows()) titles.push_back(w->Title());
  EXPECT_EQ(titles, (std::vector<std::string>{"bash", "bash (2)"}));
  // A child that names its terminal takes its window out of the count.
  ui::Window* renamed = f.app.Desktop().Windows()[0].get();
  ui::Window* other = f.app.Desktop().Windows()[1].get();
  f.app.Desktop().Focus(renamed);
  f.type(U"printf '\\033]0;build\\007'");
  EXPECT_TRUE(f.runUntil([&] { return renamed->Title() == "build" && other->Title() == "bash"; }))
      << renamed->Title() << ", " << other->Title();
}

TEST(Terminals, AFloodOfOutputDoesNotHoldUpKeys) {
  Fixture f;
  f.tmp.Write("a.js", "x\n");
  f.app.Documents().Open(f.tmp.Join("a.js"));
  auto v = f.openShell();
  f.type(U"yes flood");
  // The command line names it once; a screenful of its output names it on every row.
  auto floods = [&] {
    std::string t = f.screen.Text();
    int n = 0;
    for (auto at = t.find("flood"); at != std::string::npos; at = t.find("flood", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(f.runUntil([&] { return floods() >= 5; })) << f.screen.Text();
  // F6 switches windows and back while the child floods.
  f.screen.InjectKey(Key::F6);
  f.runQueued();
  EXPECT_EQ(f.app.Desktop().Active()->Title(), "a.js");
  f.screen.InjectKey(Key::F6);
  f.runQueued();
  ASSERT_EQ(f.app.Terminals().Active(), v);
  // Ctrl-C reaches the child at once and the shell answers again.
  f.screen.InjectKey(Key::CtrlC);
  f.type(U"echo after-$((2+3))");
  EXPECT_TRUE(f.shows("after-5", 20s)) << f.screen.Text();
}

// children lists the processes whose parent is pid, by name.
std::vector<std::string> children(pid_t pid) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string all;
    if (!std::getline(stat, all)) continue;
    auto open = all.find('('), close = all.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(all.substr(close + 2));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == pid && state != "Z") out.push_back(all.substr(open + 1, close - open - 1));
  }
  return out;
}

TEST(Terminals, APasteToAProgramThatDoesNotReadNeverHoldsUpTheEditor) {
  Fixture f;
  auto v = f.openShell();
  // sleep reads nothing for longer than any test runs: an editor that waited
  // for it would hang here rather than pass late.
  f.type(U"sleep 600");
  for (auto end = std::chrono::steady_clock::now() + 20s; children(v->Pid()) != std::vector<std::string>{"sleep"};) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "sleep did not start";
    f.runQueued();
    std::this_thread::sleep_for(1ms);
  }
  // Lines of text: the terminal keeps whole lines for a reader, and once
  // its buffer is full a writer waits. The paste waits for sleep, and the
  // keys do not.
  auto lines = [](std::size_t bytes) {
    std::u32string out;
    while (out.size() < bytes) out += U"# " + std::u32string(97, U'a') + U"\n";
    return out;
  };
  auto keyAnswered = [&f] {
    auto t0 = std::chrono::steady_clock::now();
    f.screen.InjectKey(Key::F10);
    f.runQueued();
    EXPECT_GE(f.app.MenuBar().OpenIndex(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    f.screen.InjectKey(Key::Esc);
    f.runQueued();
  };
  f.screen.InjectPaste(lines(200'000));
  f.runQueued();
  keyAnswered();
  EXPECT_NE(f.app.CurrentMessage(), "the program is not reading its input");
  // Past the bound of what may wait, the rest is dropped, and the user told.
  f.screen.InjectPaste(lines(panes::TerminalInputLimit));
  f.runQueued();
  EXPECT_EQ(f.app.CurrentMessage(), "the program is not reading its input");
  keyAnswered();
  // All of it happened while the program still read nothing.
  EXPECT_EQ(children(v->Pid()), std::vector<std::string>{"sleep"});
}


TEST(Terminals, AHugeWindowFloodedWithOutputStillTakesKeys) {
  TempDir tmp;
  ScopedEnv shell{"SHELL", shellDir(tmp).c_str()};
  ScopedEnv ps1{"PS1", "P>"};
  term::SimScreen screen{2000, 2000};
  App app{screen, "velto-classic", TestProfile()};
  // The loop as the application runs it: a frame is drawn only when no
  // event waits.
  auto turn = [&] {
    app.Tick();
    app.Layout();
    if (!screen.EventsPending()) app.Draw();
    if (auto ev = screen.PollEvent()) {
      app.Handle(*ev);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  };
  auto runFor = [&](auto d) {
    for (auto end = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < end;) turn();
  };
  screen.InjectKey(Key::F8);
  runFor(100ms);
  auto v = app.Terminals().Active();
  ASSERT_TRUE(v);
  ASSERT_TRUE(app.Commands().Run("window.maximise"));
  screen.InjectText(U"yes");
  screen.InjectKey(Key::Enter);
  for (auto end = std::chrono::steady_clock::now() + 20s; children(v->Pid()) != std::vector<std::string>{"yes"};) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "yes did not start";
    turn();
  }
  runFor(1s);
  ASSERT_EQ(v->Inspect([](const terminal::Parser& p) { return p.Screen().Width(); }), 1998);
  // A frame that takes long (drawing four million cells on a slow terminal)
  // finds at most one wake-up from the terminal waiting ahead of the keys,
  // however much the child wrote meanwhile.
  std::this_thread::sleep_for(1s);
  EXPECT_LE(screen.Pending(), 1u);
  screen.InjectKey(Key::CtrlC);
  auto t0 = std::chrono::steady_clock::now();
  while (screen.Pending() > 0 && std::chrono::steady_clock::now() - t0 < 20s) turn();
  // The key has gone to the child; the child ends on its own time.
  while (!children(v->Pid()).empty() && std::chrono::steady_clock::now() - t0 < 20s) std::this_thread::sleep_for(1ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

// The keys a terminal leaves to the editor come from the command table: a
// command's function key or Alt key, not its Ctrl key.
TEST(Terminals, EditorOwnedKeys) {
  term::SimScreen screen{80, 25};
  App app{screen, "velto-classic", TestProfile()};
  app.Commands().Add({.Id = "test.alt", .Key = "Alt-Q", .Action = [] {}});
  struct Case {
    term::KeyEvent key;
    bool owned;
  };
  for (const auto& c : std::vector<Case>{
           {{Key::F1}, true},
           {{Key::F12, 0, term::ModShift}, true},
           {{Key::F8, 0, term::ModCtrl}, true},
           {{Key::F10}, true},  // the menu bar's key
           {{Key::F5}, false},  // no command has it
           {{Key::Rune, U'x', ModAlt}, true},
           {{Key::Rune, U'X', ModAlt}, true},
           {{Key::Rune, U'0', ModAlt}, true},
           {{Key::Rune, U'9', ModAlt}, true},
           {{Key::Rune, U'q', ModAlt}, true},  // registered just now
           {{Key::Rune, U'f', ModAlt}, false},
           {{Key::Rune, U'x'}, false},
           {{Key::CtrlW}, false},  // Close window's key, but the shell's too
           {{Key::CtrlF}, false},
           {{Key::CtrlX}, false},
           {{Key::Esc}, false},
           // The editor's keys that a shell needs too: its history, its word
           // move, its undo.
           {{Key::CtrlP}, false},
           {{Key::Left, 0, ModAlt}, false},
           {{Key::Right, 0, ModAlt}, false},
           {{Key::CtrlUnderscore}, false},
       }) {
    EXPECT_EQ(app.Terminals().EditorOwnedKey(c.key), c.owned) << term::Describe(term::Event{c.key});
  }
}

}  // namespace
}  // namespace velto::app
