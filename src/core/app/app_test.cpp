#include "core/app/app.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app/dialogs.h"
#include "core/app/testloop.h"
#include "core/base/base64.h"
#include "core/base/path.h"
#include "core/base/process.h"
#include "core/base/tempdir.h"
#include "core/term/sim_screen.h"
#include "core/term/tty_screen.h"
#include "core/ui/painter.h"

namespace velto::app {
namespace {

using term::Key;
using term::ModAlt;

profile::Profile testProfile() {
  profile::Profile p;
  p.Name = "Velto JS";
  p.Slug = "velto-js";
  p.RootMarkers = {"package.json"};
  p.Server.Command = "typescript-language-server";
  return p;
}

// A content widget for exercising windows.
class Probe : public ui::FocusBox {
 public:
  void Draw(ui::Painter& parent, const theme::Theme& t) override { parent.Sub(bounds_).Clear(t.Style("window.body")); }
  bool HandleKey(const term::KeyEvent& ev) override {
    keys.push_back(ev);
    return true;
  }
  bool HandlePaste(std::string_view text) override {
    pasted += text;
    return true;
  }
  std::vector<term::KeyEvent> keys;
  std::string pasted;
};

class TestModal : public ui::Box, public ui::Modal {
 public:
  explicit TestModal(ui::Rect r) { bounds_ = r; }
  int Result() const override { return result; }
  void CenterIn(ui::Rect r) override { bounds_ = bounds_.CenteredIn(r); }
  void Draw(ui::Painter& p, const theme::Theme& t) override { p.Sub(bounds_).Clear(t.Style("dialog.body")); }
  bool HandleKey(const term::KeyEvent& ev) override {
    ++keys;
    if (ev.key == Key::Esc) result = ui::ResultCancel;
    return true;
  }
  bool HandleMouse(const term::MouseEvent&) override {
    ++clicks;
    return true;
  }
  int result = 0, keys = 0, clicks = 0;
};

struct Fixture {
  term::SimScreen screen{80, 25};
  App app{screen, "velto-classic", testProfile()};
  std::vector<std::shared_ptr<Probe>> probes;

  void run() { RunQueued(app, screen); }
  // click queues a press and its release at one place.
  void click(int x, int y) {
    screen.InjectMouse(x, y, term::Button1);
    screen.InjectMouse(x, y, term::ButtonNone);
  }
  std::shared_ptr<ui::Window> open(const std::string& title) {
    auto p = std::make_shared<Probe>();
    probes.push_back(p);
    auto w = ui::NewWindow(title, p);
    app.OpenWindow(w);
    return w;
  }
};

TEST(App, DrawsDesktopStatusLineAndMenuRow) {
  Fixture f;
  f.run();
  // On 80 columns Alt-X Exit no longer fits before the language status.
  EXPECT_EQ(f.screen.Row(24).substr(0, 62), " F1 Describe  F2 Save  F3 Open  F6 Window  F7 Next  F10 Menu  ");
  EXPECT_TRUE(f.screen.Row(24).ends_with("LSP: off "));
  EXPECT_EQ(f.screen.StyleAt(2, 24), f.app.Theme().Style("statusbar.key"));
  EXPECT_EQ(f.screen.RuneAt(10, 10), U'░');
  EXPECT_EQ(f.screen.StyleAt(10, 10), f.app.Theme().Style("desktop"));
  EXPECT_EQ(f.screen.StyleAt(10, 0), f.app.Theme().Style("menu.bar"));
  EXPECT_TRUE(f.screen.PasteEnabled());
  EXPECT_GE(f.screen.Frames(), 1);
}

TEST(App, ThemeFallbackAndCursorStyle) {
  term::SimScreen s;
  App app(s, "no-such-theme", testProfile());
  EXPECT_EQ(app.ThemeName(), "velto-classic");
  EXPECT_EQ(app.Theme().Name(), "Velto Classic");
  EXPECT_EQ(s.Cursor().shape, term::CursorShape::SteadyBlock);
  EXPECT_EQ(s.Cursor().color, term::Color::Palette(14));  // editor.cursor background: aqua
  app.SetTheme("darcula");
  EXPECT_EQ(app.ThemeName(), "darcula");
  EXPECT_EQ(s.Cursor().color, term::Color::RGB(0xbbbbbb));
  EXPECT_EQ(app.Language().Status(), "LSP: off");
  EXPECT_FALSE(app.Language().Ready());
}

// A theme that does not load is replaced, and the status line says which
// and why.
TEST(App, AThemeThatDoesNotLoadIsNamedOnTheStatusLine) {
  term::SimScreen s(120, 25);
  App app(s, "nosuch", testProfile());
  RunQueued(app, s);
  EXPECT_NE(s.Row(24).find("Theme \"nosuch\" not loaded (theme: not found: \"nosuch\"); using velto-classic"),
            std::string::npos)
      << s.Row(24);
  Fixture ok;
  ok.run();
  EXPECT_EQ(ok.app.CurrentMessage(), "");
}

TEST(App, AltXQuitsInEitherCase) {
  for (char32_t c : {U'x', U'X'}) {
    Fixture f;
    f.screen.InjectRune(c, ModAlt);
    f.screen.InjectRune(U'z');  // never reached
    f.run();
    EXPECT_TRUE(f.app.Quitting());
    EXPECT_EQ(f.screen.Pending(), 1u);
  }
  // Run returns at once when the loop is told to quit, and when the source ends.
  Fixture f;
  f.screen.InjectRune(U'x', ModAlt);
  EXPECT_TRUE(f.app.Run().has_value());
  Fixture g;
  EXPECT_TRUE(g.app.Run().has_value());
}

TEST(App, WindowKeysAndRouting) {
  Fixture f;
  auto w1 = f.open("one"), w2 = f.open("two"), w3 = f.open("three");
  f.screen.InjectKey(Key::F6);
  f.run();
  EXPECT_EQ(f.app.Desktop().Active(), w2);
  f.screen.InjectRune(U'5', ModAlt);  // only three windows: no switch; the content may use the key
  f.run();
  EXPECT_EQ(f.app.Desktop().Active(), w2);
  f.probes[1]->keys.clear();
  f.screen.InjectRune(U'1', ModAlt);  // window number 1 is the bottom one: w3 after F6
  f.screen.InjectRune(U'q');
  f.run();
  EXPECT_EQ(f.app.Desktop().Active(), w3);
  ASSERT_EQ(f.probes[2]->keys.size(), 1u);
  EXPECT_EQ(f.probes[2]->keys[0].ch, U'q');
  // A paste reaches the content as text, never as keys.
  f.screen.InjectPaste(U"ab");
  f.run();
  EXPECT_EQ(f.probes[2]->keys.size(), 1u);
  EXPECT_EQ(f.probes[2]->pasted, "ab");
  // Clicking the F6 item of the status line cycles too.
  f.click(static_cast<int>(f.screen.Row(24).find("F6 Window")) + 1, 24);
  f.run();
  EXPECT_EQ(f.app.Desktop().Active(), w2);
}

TEST(App, ModalsTakeEverythingAndSettle) {
  Fixture f;
  f.open("one");
  auto bottom = std::make_shared<TestModal>(ui::Rect{10, 5, 20, 6});
  auto top = std::make_shared<TestModal>(ui::Rect{20, 8, 20, 6});
  std::vector<int> closed;
  f.app.PushModal(bottom, [&](int r) { closed.push_back(r); });
  f.app.PushModal(top, [&](int r) {
    closed.push_back(r);
    // A close action may open another dialog; it stays on screen.
    f.app.PushModal(std::make_shared<TestModal>(ui::Rect{0, 0, 10, 4}));
  });
  f.screen.InjectRune(U'a');
  f.screen.InjectMouse(0, 0, term::Button1);
  f.screen.InjectRune(U'x', ModAlt);  // even Alt-X goes to the dialog
  f.run();
  EXPECT_EQ(top->keys, 2);
  EXPECT_EQ(top->clicks, 1);
  EXPECT_EQ(bottom->keys, 0);
  EXPECT_FALSE(f.app.Quitting());
  EXPECT_TRUE(f.probes[0]->keys.empty());
  f.screen.InjectKey(Key::Esc);
  f.run();
  EXPECT_EQ(closed, std::vector<int>{ui::ResultCancel});
  EXPECT_EQ(f.app.ModalCount(), 2u);
  // Resizing re-centres the dialogs in the whole screen.
  f.screen.SetSize(100, 30);
  f.run();
  EXPECT_EQ(bottom->Bounds(), (ui::Rect{40, 12, 20, 6}));
  EXPECT_EQ(f.screen.Syncs(), 1);
}

TEST(App, LayoutEdgesAndWindowPlacement) {
  Fixture f;
  f.screen.SetSize(80, 1);
  f.run();
  EXPECT_EQ(f.app.Desktop().Bounds().H, 0);
  f.screen.SetSize(80, 25);
  f.run();
  std::vector<ui::Rect> placed;
  for (int i = 0; i < 9; ++i) placed.push_back(f.open("w" + std::to_string(i))->Bounds());
  EXPECT_EQ(placed[0], (ui::Rect{0, 1, 78, 23}));
  EXPECT_EQ(placed[1], (ui::Rect{2, 3, 76, 21}));
  EXPECT_EQ(placed[8], placed[0]);
}

// Shrinking the terminal to almost nothing and growing it back leaves every
// window where it was, maximised or not.
TEST(App, WindowLayoutSurvivesATinyTerminal) {
  Fixture f;
  f.open("a");
  f.open("b");
  auto c = f.open("c");
  f.app.Desktop().Tile();
  f.app.Desktop().ToggleMaximize(*c);
  f.run();
  auto bounds = [&f] {
    std::vector<ui::Rect> out;
    for (const auto& w : f.app.Desktop().Windows()) out.push_back(w->Bounds());
    return out;
  };
  auto before = bounds();
  ui::Rect restore = c->RestoreBounds();
  std::string shown = f.screen.Text();
  for (auto [w, h] : {std::pair{1, 1}, std::pair{30, 8}, std::pair{80, 25}}) {
    f.screen.SetSize(w, h);
    f.run();
  }
  EXPECT_EQ(bounds(), before);
  EXPECT_TRUE(c->Maximized());
  EXPECT_EQ(c->RestoreBounds(), restore);
  EXPECT_EQ(f.screen.Text(), shown);
  f.app.Desktop().ToggleMaximize(*c);
  EXPECT_EQ(c->Bounds(), restore);
}

TEST(App, MenusFromKeysAndMouse) {
  Fixture f;
  f.open("one");
  f.open("two");
  f.screen.InjectKey(Key::F10);
  f.run();
  EXPECT_EQ(f.app.MenuBar().OpenIndex(), 0);
  EXPECT_EQ(f.screen.Row(0).substr(0, 7), " File  ");
  f.screen.InjectKey(Key::Esc);
  f.screen.InjectRune(U'w', ModAlt);
  // Tile shares its hot letter with New terminal, which comes first: walk down to it.
  for (int i = 0; i < 3; ++i) f.screen.InjectKey(Key::Down);
  f.screen.InjectKey(Key::Enter);
  f.run();
  EXPECT_FALSE(f.app.MenuBar().Open());
  EXPECT_EQ(f.app.Desktop().Windows()[0]->Bounds(), (ui::Rect{0, 1, 40, 23}));
  // A key the open menu does not use goes on to the other layers: F6 still cycles.
  f.screen.InjectKey(Key::F10);
  f.screen.InjectKey(Key::F6);
  f.run();
  EXPECT_TRUE(f.app.MenuBar().Open());
  EXPECT_EQ(f.app.Desktop().Active()->Title(), "one");
  // A click outside the open dropdown closes it and reaches nothing else.
  f.click(60, 20);
  f.run();
  EXPECT_FALSE(f.app.MenuBar().Open());
  EXPECT_EQ(f.app.Desktop().Active()->Title(), "one");
  // F10 in the status line opens the first menu; Help > Keyboard shows the help.
  f.click(static_cast<int>(f.screen.Row(24).find("F10 Menu")) + 1, 24);
  f.run();
  EXPECT_EQ(f.app.MenuBar().OpenIndex(), 0);
  f.screen.InjectRune(U'h', ModAlt);  // an open menu takes letters as its items' hot letters
  f.run();
  EXPECT_EQ(f.app.MenuBar().OpenIndex(), 0);
  f.screen.InjectKey(Key::Left);  // from File round to Help
  f.screen.InjectKey(Key::Enter);
  f.run();
  ASSERT_EQ(f.app.ModalCount(), 1u);
  auto help = std::dynamic_pointer_cast<ui::Dialog>(f.app.TopModal());
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->Title(), "Keyboard");
  std::string text = f.screen.Text();
  EXPECT_NE(text.find("F2 Save     F3 Open     F4 New"), std::string::npos);
  EXPECT_NE(text.find("Alt-1…9 Window          Alt-X Exit"), std::string::npos);
  // The modal is drawn above the menu bar and the desktop; Esc closes it.
  f.screen.InjectKey(Key::Esc);
  f.run();
  EXPECT_EQ(f.app.ModalCount(), 0u);
}

TEST(App, WindowMenuGreyWithoutWindows) {
  Fixture f;
  f.screen.InjectRune(U'w', ModAlt);
  f.run();
  const auto& menus = f.app.MenuBar().Menus();
  // Edit, Search: all but opening a file, going back or forward, which
  // reopen files, and searching the project and stepping through its results.
  const std::set<std::string> noWindow = {"Go to fi~l~e…", "~B~ack", "F~o~rward", "Find in f~i~les…",
                                          "Next resul~t~", "Previous res~u~lt"};
  for (int m : {1, 2})
    for (const auto& it : menus[static_cast<std::size_t>(m)].Items)
      EXPECT_EQ(it.enabled(), noWindow.contains(it.Label)) << it.Label;
  for (const auto& it : menus[6].Items)  // Window: only a new terminal and the project tree
    EXPECT_EQ(it.enabled(), it.Label == "New ~t~erminal" || it.Label == "~P~roject tree") << it.Label;
  std::vector<std::string> usable;
  for (const auto& it : menus[0].Items)
    if (it.enabled()) usable.push_back(it.Label);
  EXPECT_EQ(usable, (std::vector<std::string>{"~N~ew", "~O~pen\u2026", "E~x~it"}));
  EXPECT_EQ(f.app.MenuBar().Menus().size(), 11u);
  EXPECT_EQ(f.app.MenuBar().Menus()[9].Label, "");  // the test profile names no tools menu
}

// A burst of input is drawn once, after the last event, not once per key.
TEST(App, ABurstOfInputIsDrawnOnce) {
  Fixture f;
  f.open("one");
  std::u32string text(500, U'x');
  f.screen.InjectPaste(text);
  f.screen.InjectText(U"abc");
  int before = f.screen.Frames();
  ASSERT_TRUE(f.app.Run().has_value());  // returns when the queue runs dry
  EXPECT_EQ(f.screen.Frames() - before, 1);
  EXPECT_EQ(f.probes[0]->pasted.size(), 500u);
  EXPECT_EQ(f.probes[0]->keys.size(), 3u);
}

TEST(App, PasteIntoADialogGoesToItsInputLine) {
  Fixture f;
  f.open("one");
  auto p = NewPromptDialog("Go to line", "Line number:", "", f.app.ScreenRect());
  f.app.PushModal(p.dialog);
  f.screen.InjectPaste(U"42 \u00e9");
  f.run();
  EXPECT_EQ(p.input->Text(), "42 \xc3\xa9");
  EXPECT_TRUE(f.probes[0]->keys.empty());
  EXPECT_TRUE(f.probes[0]->pasted.empty());
}

// An editing session in a project of its own, set up the same way every
// time, so that a key and its command can be compared on twin sessions.
struct Session {
  TempDir tmp;
  term::SimScreen screen{100, 30};
  App app{screen, "velto-classic", testProfile()};
  std::vector<std::string> ran;

  Session() {
    tmp.Write("b.js", "other\n");
    tmp.Write("a.js", "alpha beta\nbeta gamma\nlast\n");
    app.Documents().Open(tmp.Join("b.js"));
    app.Documents().Open(tmp.Join("a.js"));
    app.Clipboard()->SetText("CLIP");
    // Something to undo, something to redo, a last search and its match selected.
    screen.InjectText(U"x");
    screen.InjectKey(Key::End);
    screen.InjectText(U"y");
    screen.InjectKey(Key::CtrlZ);
    screen.InjectKey(Key::Home);
    screen.InjectKey(Key::CtrlF);
    screen.InjectText(U"beta");
    screen.InjectKey(Key::Enter);
    run();
    app.Commands().OnRun = [this](const Command& c) { ran.push_back(c.Id); };
  }
  void run() { RunQueued(app, screen); }
  // state describes what a command can change, without the directory's name.
  std::string state() {
    std::ostringstream out;
    for (const auto& w : app.Desktop().Windows()) out << w->Title() << ",";
    if (auto v = app.ActiveView()) {
      const auto& b = v->Buffer();
      out << "|" << b.Text() << "|" << b.Cursor().Line << ":" << b.Cursor().Col.value;
      if (auto sel = b.Selection()) out << " sel " << sel->Start.Line << ":" << sel->Start.Col.value << "-" << sel->End.Line << ":" << sel->End.Col.value;
      out << (v->LineNumbers() ? " numbers" : "");
    }
    out << "|clip " << app.Clipboard()->Text() << "|modals " << app.ModalCount();
    if (auto d = std::dynamic_pointer_cast<ui::Dialog>(app.TopModal())) out << " " << d->Title().substr(0, d->Title().find(" \u2014"));
    out << "|menu " << app.MenuBar().OpenIndex() << (app.Quitting() ? "|quitting" : "");
    out << "|message " << app.CurrentMessage();
    return out.str();
  }
};

// Every key that a menu, the status line or the keyboard help shows is the
// key that runs the command: pressed in one session and run from the table in
// its twin, it leaves both the same, and changed.
TEST(App, EveryKeyShownRunsItsCommand) {
  std::set<std::string> shown;
  Session probe;
  for (const auto& m : probe.app.MenuBar().Menus())
    for (const auto& it : m.Items)
      if (!it.Shortcut.empty()) shown.insert(it.Shortcut);
  for (const auto& it : probe.app.StatusBar().Items()) shown.insert(it.Key);
  probe.app.ShowKeyboardHelp();
  probe.run();
  std::string help = probe.screen.Text();
  std::regex keyText(R"((?:(?:Shift|Ctrl|Alt)-)*(?:F[0-9]+|Space|[A-Z0-9]))");
  std::istringstream words(help);
  for (std::string w; words >> w;)
    if (std::regex_match(w, keyText)) shown.insert(w);
  ASSERT_TRUE(shown.contains("F10"));  // from the help and the status line
  ASSERT_TRUE(shown.contains("Ctrl-Space"));
  ASSERT_TRUE(shown.contains("Shift-Ins"));

  std::vector<std::string> waiting;
  std::size_t tested = 0;
  for (const auto& key : shown) {
    SCOPED_TRACE(key);
    const Command* cmd = probe.app.Commands().FindKey(key);
    if (!cmd || !cmd->IsEnabled()) {
      // Shown only by the help, for a feature still to come (no menu lists
      // it), or a command that this editing session cannot use.
      waiting.push_back(key);
      continue;
    }
    auto ev = ParseKey(key);
    ASSERT_TRUE(ev);
    Session pressed, ran;
    std::string before = pressed.state();
    ASSERT_EQ(before, ran.state());
    pressed.screen.InjectKey(ev->key, ev->ch, ev->mods);
    pressed.run();
    ran.app.Commands().Run(cmd->Id);
    ran.run();
    EXPECT_NE(pressed.state(), before) << cmd->Id;
    EXPECT_EQ(pressed.state(), ran.state()) << cmd->Id;
    if (cmd->Via == Route::App) {
      EXPECT_EQ(pressed.ran, std::vector<std::string>{cmd->Id});
    }
    ++tested;
  }
  EXPECT_GE(tested, 21u);  // every key of File, Edit, Search and Window, F10 and Alt-X
  // Esc cancels an agent's turn, which is enabled only while an agent
  // answers: AgentWindows.EscCancelsTheRunningTurn presses it there.
  const std::set<std::string> toCome = {"Esc"};
  for (const auto& key : waiting) {
    EXPECT_TRUE(toCome.contains(key)) << key;
    if (probe.app.Commands().FindKey(key)) continue;
    for (const auto& m : probe.app.MenuBar().Menus())
      for (const auto& it : m.Items) EXPECT_NE(it.Shortcut, key);
  }
  // Alt-1…9 in the help: the window of that number comes to the front.
  Session s;
  s.screen.InjectRune(U'1', ModAlt);
  s.run();
  EXPECT_EQ(s.app.Desktop().Active()->Title(), "b.js");
}

// Every copy and cut also goes to the desktop's clipboard, through the host
// terminal, unless the project's settings turn that off; the editor's own
// clipboard has it either way.
TEST(App, CopiesAndCutsReachTheSystemClipboard) {
  struct Case {
    const char* name;
    std::function<void(Session&)> act;
    std::string want;
  } cases[] = {
      {"Ctrl-Ins", [](Session& s) { s.screen.InjectKey(Key::Insert, 0, term::ModCtrl); }, "beta"},
      {"Ctrl-C", [](Session& s) { s.screen.InjectKey(Key::CtrlC); }, "beta"},
      {"Shift-Del", [](Session& s) { s.screen.InjectKey(Key::Delete, 0, term::ModShift); }, "beta"},
      {"Edit > Copy", [](Session& s) { s.app.Commands().Run("edit.copy"); }, "beta"},
      {"agent", [](Session& s) { s.app.Agents().CopyFromAgent("said \u00e9"); }, "said \u00e9"},
  };
  for (bool on : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (on ? " on" : " off"));
      Session s;
      settings::Settings set;
      set.SystemClipboard = on;
      s.app.UseSettings(set, s.tmp.Join(".velto-js/settings.toml"));
      s.screen.SetClipboard("");
      c.act(s);
      s.run();
      EXPECT_EQ(s.app.Clipboard()->Text(), c.want);
      EXPECT_EQ(s.screen.Clipboard(), on ? c.want : "");
    }
  }
  // A huge copy stays inside the editor, and says so.
  Session s;
  s.screen.SetClipboard("");
  std::string huge(term::MaxClipboardBytes + 1, 'x');
  s.app.Clipboard()->SetText(huge);
  EXPECT_EQ(s.screen.Clipboard(), "");
  EXPECT_EQ(s.app.CurrentMessage(), "Copied; over 512 KiB, so not to the system clipboard");
}

// What the host terminal receives for a copy: the text in OSC 52, and
// nothing that asks for the clipboard's content.
TEST(App, ACopyWritesTheClipboardSequenceToTheTerminal) {
  auto pair = OpenPty();
  ASSERT_TRUE(pair) << pair.error().Text();
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  ioctl(pair->write.Get(), TIOCSWINSZ, &ws);
  auto tty = term::TtyScreen::OnTerminal(Fd(dup(pair->write.Get())));
  ASSERT_TRUE(tty) << tty.error().Text();
  ASSERT_TRUE((*tty)->Init().has_value());
  std::string seen;
  auto drain = [&] {
    char buf[65536];
    for (;;) {
      pollfd fd{pair->read.Get(), POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) break;
      ssize_t n = ::read(pair->read.Get(), buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
  };
  {
    TempDir tmp;
    tmp.Write("a.js", "h\u00e9 \u4e2d");
    App app(**tty, "velto-classic", testProfile(), tmp.Path());
    app.Documents().Open(tmp.Join("a.js"));
    app.ActiveView()->SelectAll();
    drain();
    seen.clear();
    app.Commands().Run("edit.copy");
    drain();
  }
  (*tty)->Fini();
  EXPECT_NE(seen.find("\x1b]52;c;" + Base64Encode("h\u00e9 \u4e2d") + "\x07"), std::string::npos)
      << testing::PrintToString(seen);
  EXPECT_EQ(seen.find("52;c;?"), std::string::npos);
}

// The keyboard help shows the keys the table has, so that it never tells of
// a key that does something else.
TEST(App, KeyboardHelpComesFromTheTable) {
  Fixture f;
  EXPECT_EQ(f.app.KeyboardHelp(),
            "F2 Save     F3 Open     F4 New\n"
            "F6 Next window          F7 Find next\n"
            "F10 Menu    F12 Go to definition\n"
            "Ctrl-F Find     Ctrl-G Go to line\n"
            "Ctrl-E Replace  Ctrl-P Go to file\n"
            "Ctrl-K Find in files    Ctrl-L Next result  Ctrl-B Previous result\n"
            "Alt-Left Back   Alt-Right Forward   Ctrl-/ Comment\n"
            "Ctrl-Space Completion\n"
            "Shift-F6 Rename   Ctrl-O Format   Alt-Enter Quick fix\n"
            "Ctrl-Ins Copy   Shift-Ins Paste\n"
            "Alt-1\u20269 Window          Alt-X Exit\n"
            "\n"
            "In a terminal window its program gets Ctrl keys and Alt-arrows (Ctrl-P, Alt-Left, Ctrl-/ are the "
            "shell's): the menus reach every command there. Dragging selects its text (with Shift when the "
            "program takes the mouse); its last line says how to go on once the program has ended.");
  Command save = *f.app.Commands().Find("file.save");
  save.Key = "Ctrl-S";
  f.app.Commands().Add(save);
  Command next = *f.app.Commands().Find("window.next");
  next.Key = "";
  f.app.Commands().Add(next);
  EXPECT_EQ(f.app.KeyboardHelp().substr(0, f.app.KeyboardHelp().find("Menu")),
            "Ctrl-S Save F3 Open     F4 New\n"
            "F7 Find next\n"
            "F10 ");
}

// Menus leave out an item whose command is not registered, so a mistyped id
// in their layout would go unseen.
TEST(App, EveryCommandLaidOutIsRegistered) {
  Fixture f;
  std::vector<std::string_view> unknown;
  for (auto id : LaidOutCommands())
    if (!f.app.Commands().Has(id)) unknown.push_back(id);
  EXPECT_TRUE(unknown.empty()) << fmt::format("not registered: {}", fmt::join(unknown, ", "));
  EXPECT_GT(LaidOutCommands().size(), 40u);
}

// Every feature works in the project directory the App was given, whatever
// the process's working directory is.
TEST(App, FeaturesWorkInTheProjectDirectory) {
  TempDir project;
  std::filesystem::create_directories(project.Join(".velto-js"));
  for (const char* name : {"settings.toml", "tools.toml", "snippets.toml", "acp.toml"})
    project.Write(std::string(".velto-js/") + name, "");
  ASSERT_NE(std::filesystem::current_path().string(), project.Path());
  term::SimScreen screen{80, 25};
  App app{screen, "velto-classic", testProfile(), project.Path()};

  EXPECT_EQ(app.ProjectDir().value_or(""), project.Path());
  EXPECT_EQ(app.Terminals().TerminalDirectory(), project.Path());
  EXPECT_EQ(app.Preferences().ShortPath(project.Join("src/a.js")), "src/a.js");
  EXPECT_TRUE(app.Preferences().HasProjectSettings());
  EXPECT_TRUE(app.Tools().HasProjectTools());
  EXPECT_TRUE(app.Snippets().HasProjectSnippets());
  EXPECT_FALSE(app.Agents().HasNoAgentsFile());
  app.Tree().Open();
  ASSERT_TRUE(app.Tree().Window());
  EXPECT_EQ(app.Tree().Window()->Title(), path::Base(project.Path()));
}

TEST(App, AnUnknownProjectDirectoryIsSaid) {
  term::SimScreen screen{80, 25};
  App app{screen, "velto-classic", testProfile(), Result<std::string>(Fail(ErrNotExist))};
  EXPECT_EQ(app.Terminals().TerminalDirectory(), "");
  app.Tree().Open();
  RunQueued(app, screen);
  EXPECT_FALSE(app.Tree().Window());
  EXPECT_EQ(TopDialogTitle(app), "Project tree");
  EXPECT_NE(screen.Text().find("Cannot tell which directory this is:"), std::string::npos) << screen.Text();
}

TEST(ProjectRoot, WalksUpToTheMarker) {
  char tmpl[] = "/tmp/velto-root-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  std::filesystem::create_directories(root + "/a/b");
  std::ofstream(root + "/package.json") << "{}";
  const std::string project = root + "/a";
  EXPECT_EQ(ProjectRoot({root + "/a/b/x.js"}, testProfile(), project), root);
  // With no file the walk starts from the project directory.
  EXPECT_EQ(ProjectRoot({}, testProfile(), root + "/a/b"), root);
  profile::Profile none = testProfile();
  none.RootMarkers = {};
  EXPECT_EQ(ProjectRoot({root + "/a/b/x.js"}, none, project), root + "/a/b");
  EXPECT_EQ(ProjectRoot({}, none, project), project);
  none.RootMarkers = {"no-such-marker-anywhere"};
  EXPECT_EQ(ProjectRoot({root + "/a/b/x.js"}, none, project), root + "/a/b");
  std::filesystem::remove_all(root);
}

TEST(App, TheFilesFirstErrorIsOnTheStatusLineAndItsLineIsMarked) {
  TempDir tmp;
  tmp.Write("e.js", "fine\nbroken\nalso\n");
  term::SimScreen screen{80, 25};
  App app{screen, "velto-classic", testProfile()};
  app.Documents().Open(tmp.Join("e.js"));
  RunQueued(app, screen);
  EXPECT_TRUE(screen.Row(24).ends_with("LSP: off ")) << screen.Row(24);
  lsp::Diagnostic warn, err;
  warn.Range.Start.Line = 1;
  warn.Severity = 2;
  warn.Message = "only a warning";
  err.Range.Start.Line = 1;
  err.Severity = 1;
  err.Message = "Cannot find\nname \x1b[2J";
  app.Language().ReceiveDiagnostics(tmp.Join("e.js"), {warn, err});
  RunQueued(app, screen);
  EXPECT_NE(screen.Row(24).find("\u26a0 Cannot find name  [2J"), std::string::npos) << screen.Row(24);
  // The gutter of line 2 carries the error's mark (the gravest wins); line 1 none.
  EXPECT_NE(screen.Row(3).find("\u00d7"), std::string::npos) << screen.Row(3);
  EXPECT_EQ(screen.Row(3).find("!"), std::string::npos) << screen.Row(3);
  EXPECT_EQ(screen.Row(2).find("\u00d7"), std::string::npos) << screen.Row(2);
}

}  // namespace
}  // namespace velto::app
