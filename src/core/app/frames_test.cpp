// Partial frames: a frame that repaints only the rows that changed must leave
// the screen exactly as a frame painted whole does. Two applications get the
// same keys and clicks, one painting partial frames and one whole frames;
// after every step their screens must agree cell for cell, and the bytes the
// frame encoder writes for the partial one, played into the built-in
// terminal emulator, must show the same.
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/term/output.h"
#include "core/term/sim_screen.h"
#include "core/terminal/parser.h"
#include "core/terminal/screen.h"

namespace velto::app {
namespace {

using term::Key;

// EncodedScreen is a simulated screen whose frames also go through the frame
// encoder into a terminal emulator, as the terminal's would.
class EncodedScreen : public term::SimScreen {
 public:
  EncodedScreen(int w, int h) : SimScreen(w, h), emulated(w, h) {}
  void Show() override {
    SimScreen::Show();
    encode(false);
  }
  void Sync() override {
    SimScreen::Sync();
    encode(true);
  }
  terminal::Screen emulated;

 private:
  void encode(bool full) {
    bytes_.clear();
    encoder_.Encode(bytes_, front_, grid_, cursor_, full);
    parser_.Write(bytes_);
  }
  term::CellGrid front_;
  term::FrameEncoder encoder_{term::ColorDepth::TrueColor};
  terminal::Parser parser_{emulated};
  std::string bytes_;
};

// A file with what colouring carries from line to line (comments, template
// strings), tabs, wide and accented characters, and a line wider than the view.
std::string sample() {
  std::string s;
  for (int i = 0; i < 80; ++i) {
    switch (i % 8) {
      case 0: s += fmt::format("function f{}(a, b) {{\n", i); break;
      case 1: s += "\tconst s = 'text é 中文' + \"two\";\n"; break;
      case 2: s += "  /* a comment that\n"; break;
      case 3: s += "     goes on */ let x = `tmpl ${a} and\n"; break;
      case 4: s += "  more` + 1; // the end\n"; break;
      case 5: s += std::string(150, 'w') + " = 1;\n"; break;
      case 6: s += "\n"; break;
      default: s += "}\n"; break;
    }
  }
  return s;
}

struct Side {
  explicit Side(bool partial) {
    app.SetPartialFrames(partial);
    for (const char* name : {"a.js", "b.js"}) {
      std::ofstream(dir.Path() + "/" + name) << sample();
      app.Documents().Open(dir.Path() + "/" + name);
    }
  }
  TempDir dir;
  EncodedScreen screen{100, 30};
  App app{screen, "velto-classic", TestProfile(), dir.Path()};
};

// differences lists the cells where the partial side's screen, or its
// emulated terminal, differs from the whole side's screen.
std::string differences(const Side& partial, const Side& whole) {
  std::string d;
  const auto& s = whole.screen;
  for (int y = 0; y < s.Height(); ++y) {
    const terminal::Line& line = partial.screen.emulated.Line(y);
    for (int x = 0; x < s.Width(); ++x) {
      const term::Cell want = s.GetContent(x, y);
      if (!(partial.screen.GetContent(x, y) == want)) d += fmt::format(" screen({},{})", x, y);
      const terminal::Cell& got = line[static_cast<std::size_t>(x)];
      bool same = want.ch == term::WideTail ? got.Tail() && got.Style() == want.style
                                            : got.Rune == want.ch && got.Style() == want.style;
      if (!same) d += fmt::format(" emulated({},{})", x, y);
    }
  }
  const auto &pc = partial.screen.Cursor(), &wc = s.Cursor();
  if (pc.visible != wc.visible || (wc.visible && (pc.x != wc.x || pc.y != wc.y))) d += " cursor";
  if (wc.visible && (partial.screen.emulated.Cursor() != terminal::Cursor{wc.y, wc.x})) d += " emulated cursor";
  return d;
}

TEST(PartialFrames, ShowWhatWholeFramesShow) {
  Side partial(true), whole(false);
  std::mt19937 rng(2027);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Typing (letters, a comment's opening and closing, quotes), moving (also
  // selecting and scrolling), editing lines, undo, a menu and a dialog
  // opened and closed, the other window brought forward, and the mouse.
  const std::u32string letters = U"abc xyz/*`'\"é中";
  using Action = std::function<void(term::SimScreen&, Side&)>;
  const std::vector<std::pair<int, Action>> actions = {
      {30, [&](term::SimScreen& s, Side&) { s.InjectRune(letters[static_cast<std::size_t>(pick(static_cast<int>(letters.size())))]); }},
      {6, [](term::SimScreen& s, Side&) { s.InjectKey(Key::Enter); }},
      {6, [](term::SimScreen& s, Side&) { s.InjectKey(Key::Backspace2); }},
      {3, [](term::SimScreen& s, Side&) { s.InjectKey(Key::Delete); }},
      {12, [&](term::SimScreen& s, Side&) {
         const Key k[] = {Key::Up, Key::Down, Key::Left, Key::Right, Key::Home, Key::End};
         s.InjectKey(k[pick(6)]);
       }},
      {4, [&](term::SimScreen& s, Side&) { s.InjectKey(pick(2) ? Key::Right : Key::Down, 0, term::ModShift); }},
      {2, [&](term::SimScreen& s, Side&) { s.InjectKey(pick(2) ? Key::PgDn : Key::PgUp); }},
      {1, [&](term::SimScreen& s, Side&) { s.InjectKey(pick(2) ? Key::Home : Key::End, 0, term::ModCtrl); }},
      {2, [](term::SimScreen& s, Side&) { s.InjectKey(Key::CtrlY); }},
      {2, [](term::SimScreen& s, Side&) { s.InjectKey(Key::CtrlZ); }},
      {1, [](term::SimScreen& s, Side&) { s.InjectKey(Key::Tab); }},
      {1, [](term::SimScreen& s, Side&) {
         s.InjectKey(Key::F10);
         s.InjectKey(Key::Esc);
       }},
      {1, [](term::SimScreen& s, Side&) { s.InjectKey(Key::CtrlG); }},
      // Into a line wider than the view, scrolled sideways: what is typed
      // there moves the bottom scroll bar's thumb, and nothing else does.
      {3, [&](term::SimScreen& s, Side&) {
         s.InjectKey(Key::CtrlG);
         for (char c : std::to_string(6 + 8 * pick(10))) s.InjectRune(static_cast<char32_t>(c));
         s.InjectKey(Key::Enter);
         s.InjectKey(Key::End);
         for (int i = pick(60); i > 0; --i) s.InjectKey(Key::Left);
       }},
      {1, [](term::SimScreen& s, Side&) { s.InjectKey(Key::Esc); }},
      {1, [](term::SimScreen& s, Side&) { s.InjectKey(Key::F6); }},
      {2, [&](term::SimScreen& s, Side&) { s.InjectMouse(10 + pick(60), 3 + pick(20), pick(2) ? term::WheelDown : term::WheelUp); }},
      // A menu of tools comes or goes: the menu bar changes, nothing else.
      {1, [&](term::SimScreen&, Side& side) {
         std::filesystem::create_directories(side.dir.Path() + "/.velto-js");
         const std::string file = side.dir.Path() + "/.velto-js/tools.toml";
         if (pick(2)) {
           std::ofstream(file) << fmt::format("[[tool]]\nname = \"t\"\ncommand = \"true\"\nmenu = \"Extra{}\"\n", pick(100));
         } else {
           std::filesystem::remove(file);
         }
       }},
      {2, [&](term::SimScreen& s, Side&) {
         int x = 8 + pick(70), y = 3 + pick(22);
         s.InjectMouse(x, y, term::Button1);
         s.InjectMouse(x, y, term::ButtonNone);
       }},
  };
  int total = 0;
  for (const auto& [weight, _] : actions) total += weight;
  RunOnce(partial.app, partial.screen);
  RunOnce(whole.app, whole.screen);
  ASSERT_EQ(differences(partial, whole), "");
  for (int step = 0; step < 600; ++step) {
    int r = pick(total);
    std::size_t a = 0;
    while (r >= actions[a].first) r -= actions[a++].first;
    // The same choice for both: the action's own picks are replayed.
    const auto state = rng;
    actions[a].second(partial.screen, partial);
    rng = state;
    actions[a].second(whole.screen, whole);
    RunOnce(partial.app, partial.screen);
    RunOnce(whole.app, whole.screen);
    ASSERT_EQ(differences(partial, whole), "") << "step " << step << ", action " << a << "\n"
                                               << whole.screen.Text();
  }
  // Most frames were partial ones on the one side, none on the other.
  EXPECT_GT(partial.app.PartialFramesDrawn(), 300);
  EXPECT_EQ(whole.app.PartialFramesDrawn(), 0);
}

}  // namespace
}  // namespace velto::app
